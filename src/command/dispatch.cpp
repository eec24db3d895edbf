#include "command/dispatch.hpp"

#include <nlohmann/json.hpp>

namespace kelvane::command {

void send_result(shell::Responder& responder, CommandResult result) {
    if (!result) {
        responder.reply_error(std::move(result.error()));
    } else if (auto* json = std::get_if<base::Json>(&*result)) {
        responder.reply_json(*json);
    } else if (auto* ordered = std::get_if<base::OrderedJson>(&*result)) {
        responder.reply_json_text(ordered->dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace));
    } else if (auto* text = std::get_if<JsonText>(&*result)) {
        responder.reply_json_text(text->text ? *text->text : std::string("null"));
    } else {
        responder.reply_bytes(std::move(std::get<shell::Bytes>(*result)));
    }
}

namespace {

// Reads the arguments and runs the handler on this thread.
void run_here(const CommandEntry& entry, const shell::ShellHandle& shell, shell::Request& request) {
    auto bound = entry.bind(shell, request);
    if (!bound) {
        request.responder.reply_error(std::move(bound.error()));
        return;
    }
    send_result(request.responder, (*bound)());
}

// Reads the arguments on this thread (a task), then hands the handler to the blocking pool.
void run_via_pool(const CommandEntry& entry, const shell::ShellHandle& shell, shell::Request& request) {
    auto bound = entry.bind(shell, request);
    if (!bound) {
        request.responder.reply_error(std::move(bound.error()));
        return;
    }
    // If the pool takes no more work the job is dropped, and with it the responder,
    // which then answers that no reply came.
    shell.spawn_blocking([run = std::move(*bound), responder = std::move(request.responder)]() mutable {
        send_result(responder, run());
    });
}

}  // namespace

shell::OffMain dispatch_off_main(const std::shared_ptr<const CommandTable>& table, const shell::ShellHandle& shell,
                                 shell::Request& request) {
    const CommandEntry* entry = table ? table->find(request.command()) : nullptr;
    if (!entry) return shell::OffMain::NotACommand;
    switch (entry->mode) {
    case CommandMode::Main: return shell::OffMain::ToMain;
    case CommandMode::Task:
        shell.spawn(
            [table, entry, shell, request = std::move(request)]() mutable { run_here(*entry, shell, request); });
        return shell::OffMain::Taken;
    case CommandMode::TaskPool:
        // The arguments are read here, so the pool is the only hop; an argument error is
        // answered at once.
        run_via_pool(*entry, shell, request);
        return shell::OffMain::Taken;
    }
    return shell::OffMain::ToMain;
}

bool dispatch_command(const std::shared_ptr<const CommandTable>& table, const shell::ShellHandle& shell,
                      shell::Request& request) {
    const CommandEntry* entry = table ? table->find(request.command()) : nullptr;
    if (!entry) return false;
    switch (entry->mode) {
    case CommandMode::Main: run_here(*entry, shell, request); break;
    case CommandMode::Task:
    case CommandMode::TaskPool:
        // The task keeps the table alive, so the entry stays valid while it runs.
        shell.spawn([table, entry, shell, request = std::move(request)]() mutable {
            if (entry->mode == CommandMode::Task)
                run_here(*entry, shell, request);
            else
                run_via_pool(*entry, shell, request);
        });
        break;
    }
    return true;
}

shell::RequestHandler make_request_handler(std::shared_ptr<const CommandTable> table) {
    return [table = std::move(table)](const shell::ShellHandle& shell, shell::Request& request) {
        return dispatch_command(table, shell, request);
    };
}

void install_command_dispatcher(shell::AppConfig& config, std::shared_ptr<const CommandTable> table) {
    config.request_handler = make_request_handler(table);
    config.off_main_request_handler = [table](const shell::ShellHandle& shell, shell::Request& request) {
        return dispatch_off_main(table, shell, request);
    };
}

}  // namespace kelvane::command
