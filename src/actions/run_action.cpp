#include <exception>
#include <ostream>

#include "actions/actions.hpp"
#include "platform/interrupt.hpp"
#include "transfer/fetch.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::actions {

void run_action(Action action, const ActionContext& context, std::ostream& errors) {
    platform::clear_interrupt();
    platform::set_interrupt_armed(true);
    try {
        action(context);
    } catch (const std::exception& error) {
        transfer::report_error(context.fetch.console, errors, error.what());
    } catch (...) {
        transfer::report_error(context.fetch.console, errors, "an unknown error ended the action");
    }
    // The action is over when its files stand under their names.
    transfer::finish_commits(context.fetch);
    // Idle again: Ctrl+C ends the program, and one that came too late for the
    // action is not kept for the next.
    platform::set_interrupt_armed(false);
    platform::clear_interrupt();
}

}  // namespace kelvo::actions
