// A module that cannot load: the library it needs is not beside it.
extern "C" int kelvo_test_absent_library_value();
extern "C" int kelvo_test_module_value() { return kelvo_test_absent_library_value(); }
