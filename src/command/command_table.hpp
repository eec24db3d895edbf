#pragma once
// The program's own commands by name. Each subsystem adds its commands through a
// register function of its own (register_generic_commands, register_hub_commands, ...),
// so joining the table never means editing this file:
//
//   void register_desk_commands(command::CommandTable& t) {
//       using namespace command;
//       t.add("desk_drag", CommandMode::Main,
//             args(arg::json("entry"), arg::i32("x"), arg::i32("y")),
//             [](const CommandContext& c, base::Json entry, int x, int y) { ...; return base::Json(); });
//   }
//
// Arguments are read in the order listed; the first failure is the reply and the handler
// does not run. A handler returns nothing (null), a JSON value (or anything a JSON value
// is made from), shell::Bytes, a JsonText, or std::expected of these with an error text.
// The handler types hold JSON values, so this header needs the whole JSON library; it is
// included only where commands are added or dispatched.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "command/args.hpp"
#include "shell/handle.hpp"
#include "shell/request.hpp"

namespace kelvane::command {

// Where a command's handler runs.
enum class CommandMode {
    Main,      // on the main thread, inside the dispatcher; replies before it returns
    Task,      // an asynchronous task; the arguments are read inside the task
    TaskPool,  // a task whose handler (blocking work) runs on the runtime's blocking pool
};

// What every handler gets besides its own arguments.
struct CommandContext {
    shell::ShellHandle shell;
    std::string command;
    std::string label;  // the calling window's label
};

// A JSON text written once and handed out for many replies (a cache's), sent as it is.
struct JsonText {
    std::shared_ptr<const std::string> text;
};

// A reply whose members keep their order (an OrderedJson) stays as built.
using CommandOutput = std::variant<base::Json, base::OrderedJson, shell::Bytes, JsonText>;
using CommandResult = std::expected<CommandOutput, std::string>;

// A handler with its arguments already read, ready to run.
using BoundCommand = std::move_only_function<CommandResult()>;
// Reads the arguments of one request (the error is the reply text) and binds the handler.
using CommandBinder =
    std::function<std::expected<BoundCommand, std::string>(const shell::ShellHandle&, const shell::Request&)>;

struct CommandEntry {
    std::string name;
    CommandMode mode = CommandMode::Main;
    CommandBinder bind;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class R>
CommandResult to_command_result(R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, CommandResult>) {
        return std::forward<R>(r);
    } else if constexpr (is_expected<T>::value) {
        if (!r) return std::unexpected(std::string(std::move(r.error())));
        if constexpr (std::is_void_v<typename T::value_type>)
            return CommandOutput(std::in_place_type<base::Json>);
        else
            return to_command_result(std::move(*r));
    } else if constexpr (std::is_same_v<T, CommandOutput>) {
        return std::forward<R>(r);
    } else if constexpr (std::is_same_v<T, shell::Bytes>) {
        return CommandOutput(std::in_place_type<shell::Bytes>, std::forward<R>(r));
    } else if constexpr (std::is_same_v<T, base::OrderedJson>) {
        return CommandOutput(std::in_place_type<base::OrderedJson>, std::forward<R>(r));
    } else if constexpr (std::is_same_v<T, JsonText>) {
        return CommandOutput(std::in_place_type<JsonText>, std::forward<R>(r));
    } else {
        return CommandOutput(std::in_place_type<base::Json>, base::Json(std::forward<R>(r)));
    }
}

template <class F, class Tuple>
CommandResult invoke_handler(F& handler, const CommandContext& ctx, Tuple& values) {
    return std::apply(
        [&](auto&... v) -> CommandResult {
            using R = std::invoke_result_t<F&, const CommandContext&, decltype(std::move(v))...>;
            if constexpr (std::is_void_v<R>) {
                handler(ctx, std::move(v)...);
                return CommandOutput(std::in_place_type<base::Json>);
            } else {
                return to_command_result(handler(ctx, std::move(v)...));
            }
        },
        values);
}

// Reads every reader in order, stopping at the first failure.
template <class... Readers>
std::expected<std::tuple<typename Readers::type...>, std::string> take_all(const std::tuple<Readers...>& readers,
                                                                           const shell::ShellHandle& shell,
                                                                           const shell::Request& r) {
    std::tuple<std::optional<typename Readers::type>...> slots;
    std::string error;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&](auto& reader, auto& slot) {
            auto v = reader.take(shell, r);
            if (!v) {
                error = std::move(v.error());
                return false;
            }
            slot.emplace(std::move(*v));
            return true;
        };
        (void)one;  // unused for a command without arguments
        return (one(std::get<I>(readers), std::get<I>(slots)) && ...);
    }
    (std::index_sequence_for<Readers...>{});
    if (!ok) return std::unexpected(std::move(error));
    return std::apply([](auto&... s) { return std::tuple<typename Readers::type...>(std::move(*s)...); }, slots);
}

}  // namespace detail

class CommandTable {
public:
    // Adds a command whose arguments are the listed readers. False (and the first entry
    // stays) when the name is taken.
    template <class... Readers, class F>
    bool add(std::string name, CommandMode mode, ArgList<Readers...> list, F handler) {
        CommandBinder bind = [readers = std::move(list.readers), handler = std::move(handler)](
                                 const shell::ShellHandle& shell,
                                 const shell::Request& r) -> std::expected<BoundCommand, std::string> {
            auto values = detail::take_all(readers, shell, r);
            if (!values) return std::unexpected(std::move(values.error()));
            return BoundCommand([handler, ctx = CommandContext{shell, r.command(), r.label()},
                                 v = std::move(*values)]() mutable -> CommandResult {
                return detail::invoke_handler(handler, ctx, v);
            });
        };
        return add_entry(std::move(name), mode, std::move(bind));
    }
    // A command without arguments.
    template <class F>
    bool add(std::string name, CommandMode mode, F handler) {
        return add(std::move(name), mode, args(), std::move(handler));
    }

    // The building block of add(): any binder at all.
    bool add_entry(std::string name, CommandMode mode, CommandBinder bind);

    // The entry of exactly this name (byte for byte), or null. Allocates nothing.
    const CommandEntry* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
    std::size_t size() const noexcept { return entries_.size(); }
    // The names in the order they were added.
    std::vector<std::string_view> names() const;

private:
    std::vector<CommandEntry> entries_;
    // Index by name length: the entries of that length.
    std::vector<std::vector<std::uint32_t>> by_length_;
};

// A subsystem's contribution to the table.
using CommandRegistrar = void (*)(CommandTable&);

}  // namespace kelvane::command
