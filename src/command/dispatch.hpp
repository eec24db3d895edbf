#pragma once
// The request dispatcher of a command table: it matches the name, reads the arguments and
// runs the handler where the command's mode says; every handled request gets exactly one
// reply. Both programs (the main program and the setup program) answer through it.
#include <memory>

#include "command/command_table.hpp"
#include "shell/app.hpp"
#include "shell/handle.hpp"
#include "shell/request.hpp"

namespace kelvane::command {

// True when the name is a command of the table (the reply is then sent now or later);
// false when it is not (nothing was sent; the shell answers "Command {} not found").
// Called on the main thread. Task commands take the request with them.
bool dispatch_command(const std::shared_ptr<const CommandTable>& table, const shell::ShellHandle& shell,
                      shell::Request& request);

// The host thread's part: a task or pool command of the table starts from here (Taken),
// so a long command never waits behind the main loop; a main command is left for the main
// loop (ToMain), and a name that is no command is said to be none (NotACommand), so the
// shell answers it without the main loop. Nothing is sent but an argument error of a
// pool command.
shell::OffMain dispatch_off_main(const std::shared_ptr<const CommandTable>& table, const shell::ShellHandle& shell,
                                 shell::Request& request);

// Sends one command result as the reply: JSON text, bytes, or the error text.
void send_result(shell::Responder& responder, CommandResult result);

// A request handler around a table.
shell::RequestHandler make_request_handler(std::shared_ptr<const CommandTable> table);

// Makes the table's dispatcher the application's request handler, with task and pool
// commands started from the host's thread; call before App::build.
void install_command_dispatcher(shell::AppConfig& config, std::shared_ptr<const CommandTable> table);

}  // namespace kelvane::command
