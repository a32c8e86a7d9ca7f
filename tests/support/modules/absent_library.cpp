// A library that the module beside it needs but cannot find; it has no
// window-mode entry point.
extern "C" int kelvo_test_absent_library_value() { return 1; }
