/*
 * Looks up a command by name, checks its arguments against the types its table entry declares, and
 * runs the handler found there. Control enters at dispatch_command, passes through command_table
 * and check_args, and ends in a handler that works on the shared state and platform of the
 * CommandContext. A handler answers through the reply with JSON text or a failure. Handlers read
 * their arguments without checking them again, so a table entry and its handler must agree on
 * names and types. Choosing a picture is the one command that answers later, after a dialog and a
 * worker.
 */
#include "commands.h"

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "background.h"
#include "bridge.h"
#include "identity.h"
#include "preferences.h"
#include "text.h"
#include "tray.h"

namespace tkw {
namespace {

using nlohmann::json;

// has_type and type_word both switch on this, so a new kind needs a case in each; without one in
// has_type, its arguments would always be refused.
enum class ArgType { String, Boolean, Integer };

struct Param {
  const char* name;
  ArgType type;
};

using Handler = void (*)(const CommandContext&, const json& args, CommandReply& reply);

// An empty `args` means the handler takes no arguments. `run` gets the reply by reference so that
// a handler that answers later can move it out.
struct Command {
  std::vector<Param> args;
  Handler run;
};

// Completes the sentence "must be ..." that check_args builds.
const char* type_word(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Integer: return "a whole number";
  }
  return "a value";
}

bool has_type(const json& value, ArgType t) {
  switch (t) {
    case ArgType::String: return value.is_string();
    case ArgType::Boolean: return value.is_boolean();
    // Goes by how the number was parsed, not by its value: 5 passes, while 5.0 is a floating-point
    // number and is refused.
    case ArgType::Integer: return value.is_number_integer();
  }
  return false;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

void get_app_info(const CommandContext&, const json&, CommandReply& reply) {
  // The ordered variant keeps the members in the order they are added; plain json would sort them
  // by key.
  nlohmann::ordered_json info;
  info["name"] = identity::kDisplayName;
  info["version"] = identity::kVersion;
  info["author"] = identity::kAuthor;
  info["homepage"] = identity::kHomepageUrl;
  info["webVersion"] = identity::kWebVersionUrl;
  reply(info.dump());
}

// Turns a null window into an error the handlers can pass on, so they never dereference it.
Result<Window*> calling_window(const CommandContext& c) {
  Window* window = main_window(c.platform);
  if (window == nullptr) return fail("The main window does not exist.");
  return window;
}

void is_fullscreen(const CommandContext& c, const json&, CommandReply& reply) {
  auto window = calling_window(c);
  if (!window) return reply(fail(window.error()));
  auto state = window.value()->is_fullscreen();
  if (!state) return reply(fail(state.error()));
  reply(json_bool(state.value()));
}

void toggle_fullscreen(const CommandContext& c, const json&, CommandReply& reply) {
  auto window = calling_window(c);
  if (!window) return reply(fail(window.error()));
  auto state = window.value()->is_fullscreen();
  if (!state) return reply(fail(state.error()));
  const bool requested = !state.value();
  if (Status s = c.state.screens.set_fullscreen(c.platform, requested); !s) {
    return reply(fail(s.error()));
  }
  // Answers with the state that was asked for, without reading the window again: from windowed,
  // `requested` is true and the page gets "true".
  reply(json_bool(requested));
}

void get_preferences(const CommandContext& c, const json&, CommandReply& reply) {
  Preferences copy;
  {
    // The inner scope ends the lock before the reply runs, so preferences_json and the callback
    // work on the copy and never hold the lock.
    auto lock = c.state.preferences.lock();
    if (!lock) return reply(fail(lock.error()));
    copy = *lock.value();
  }
  reply(preferences_json(copy));
}

void set_preference(const CommandContext& c, const json& args, CommandReply& reply) {
  // operator[] on a const json requires the key to exist, and get throws on a wrong type;
  // check_args has ruled out both by now.
  auto result = update_preference(c.state, c.platform, args["key"].get<std::string>(),
                                  args["value"].get<bool>());
  if (!result) return reply(fail(result.error()));
  reply(preferences_json(result.value()));
}

void open_external(const CommandContext& c, const json& args, CommandReply& reply) {
  const auto& url = args["url"].get_ref<const std::string&>();
  // The whole string must equal one of the two addresses; one that merely starts with them, or
  // adds a query, is refused.
  if (url != identity::kHomepageUrl && url != identity::kWebVersionUrl) {
    return reply(fail(kExternalUrlRefusedText));
  }
  if (Status s = c.platform.url_opener->open(url); !s) return reply(fail(s.error()));
  reply(std::string("null"));
}

// The reply is moved along a chain: into the dialog's callback, then the worker's task, then the
// task posted to the dispatcher. The lambdas are mutable because moving a capture out changes it.
// The branches that answer early return before the next move, so the reply is never used after it
// has been handed on.
void choose_background_image(const CommandContext& c, const json&, CommandReply& reply) {
  std::vector<FileFilter> filters{{kImageFilterName, {}}};
  for (std::string_view ext : kImageExtensions) filters[0].extensions.emplace_back(ext);
  // Only the folder, the workers, the dispatcher and the reply travel with
  // the dialog: nothing here may outlive the state it points to. The copy
  // runs on a worker (a large picture takes a while); the reply comes back
  // on the UI thread.
  c.platform.file_dialog->open_file(
      kChooseImageTitle, filters,
      [data_dir = c.state.dataDir, workers = &c.state.workers, dispatcher = c.platform.dispatcher,
       reply = std::move(reply)](Result<std::optional<std::filesystem::path>> answer) mutable {
        if (!answer) return reply(fail(answer.error()));
        // No path and no error is an answer too: the page gets null and nothing is copied.
        if (!answer.value()) return reply(std::string("null"));
        workers->run([data_dir, chosen = *answer.value(), dispatcher,
                      reply = std::move(reply)]() mutable {
          auto stored = store_background(data_dir, chosen);
          // Both outcomes are turned into one Result here, on the worker, so the posted task has
          // nothing left to do but deliver it.
          Result<std::string> answer = stored ? Result<std::string>(background_json(stored.value()))
                                              : Result<std::string>(fail(stored.error()));
          dispatcher->post([reply = std::move(reply), answer = std::move(answer)]() mutable {
            reply(std::move(answer));
          });
        });
      });
}

void clear_background_image(const CommandContext& c, const json&, CommandReply& reply) {
  if (Status s = remove_stored_backgrounds(c.state.dataDir, std::nullopt); !s) {
    return reply(fail(s.error()));
  }
  reply(std::string("true"));
}

// The stored picture's path, or null: the page takes it over its own record,
// which misses a choice whose answer never reached it.
void get_background_image(const CommandContext& c, const json&, CommandReply& reply) {
  const auto stored = settle_stored_background(c.state.dataDir);
  if (!stored) return reply(std::string("null"));
  const BackgroundImage image = stored_background_image("", *stored);
  nlohmann::ordered_json j;
  j["path"] = image.path;
  j["url"] = image.url;
  // By default dump throws on a string that is not valid UTF-8; with `replace`, bad bytes become
  // U+FFFD and the page still gets an answer.
  reply(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void set_keep_awake(const CommandContext& c, const json& args, CommandReply& reply) {
  c.state.keepAwake.set_enabled(c.platform, args["enabled"].get<bool>());
  reply(std::string("null"));
}

void get_displays(const CommandContext& c, const json&, CommandReply& reply) {
  reply(c.state.screens.displays_json(c.platform));
}

void set_display(const CommandContext& c, const json& args, CommandReply& reply) {
  if (Status s = c.state.screens.choose(c.platform, c.state.dataDir, args["id"].get<std::string>());
      !s) {
    return reply(fail(s.error()));
  }
  // Built after the choice succeeded, so the page gets the displays as they stand now and need not
  // ask again.
  reply(c.state.screens.displays_json(c.platform));
}

void set_screen_saver(const CommandContext& c, const json& args, CommandReply& reply) {
  const std::int64_t minutes = args["minutes"].get<std::int64_t>();
  // The range is checked on the 64-bit value, before the cast. Were it narrowed first, 4294967301
  // would become 5 in a 32-bit int and could pass as a small number.
  if (!is_screen_saver_minutes(minutes)) return reply(fail(kBadScreenSaverMinutesText));
  if (Status s = c.state.screens.set_screen_saver(c.state.dataDir, static_cast<int>(minutes),
                                                  args["blankOthers"].get<bool>());
      !s) {
    return reply(fail(s.error()));
  }
  // Runs only once set_screen_saver has succeeded; after a failure the screen saver is not
  // configured again.
  c.state.screenSaver.configure(c.platform);
  reply(c.state.screens.displays_json(c.platform));
}

// The page's refresh ran: the page is alive (page_watch.h).
void page_alive(const CommandContext& c, const json&, CommandReply& reply) {
  c.state.pageWatch.on_page_alive();
  reply(std::string("null"));
}

// Built on the first call and constant from then on. std::less<> allows lookups by string_view
// without making a std::string, which is_known_command relies on.
const std::map<std::string, Command, std::less<>>& command_table() {
  static const std::map<std::string, Command, std::less<>> table{
      {"get_app_info", {{}, get_app_info}},
      {"is_fullscreen", {{}, is_fullscreen}},
      {"toggle_fullscreen", {{}, toggle_fullscreen}},
      {"get_preferences", {{}, get_preferences}},
      {"set_preference", {{{"key", ArgType::String}, {"value", ArgType::Boolean}}, set_preference}},
      {"open_external", {{{"url", ArgType::String}}, open_external}},
      {"choose_background_image", {{}, choose_background_image}},
      {"clear_background_image", {{}, clear_background_image}},
      {"get_background_image", {{}, get_background_image}},
      {"set_keep_awake", {{{"enabled", ArgType::Boolean}}, set_keep_awake}},
      {"page_alive", {{}, page_alive}},
      {"get_displays", {{}, get_displays}},
      {"set_display", {{{"id", ArgType::String}}, set_display}},
      {"set_screen_saver",
       {{{"minutes", ArgType::Integer}, {"blankOthers", ArgType::Boolean}}, set_screen_saver}},
  };
  return table;
}

// Each named argument must be there with its JSON type before a handler
// runs; other members are ignored.
Status check_args(const json& args, const std::vector<Param>& params) {
  // Parameters are checked in table order and the first failure is reported. For set_preference,
  // {"key": "a", "value": 1} passes `key` and fails with "Invalid arguments: `value` must be a
  // boolean." A member that is present but null fails on its type, not as missing.
  for (const Param& param : params) {
    const auto it = args.find(param.name);
    if (it == args.end()) {
      return fail(std::string("Invalid arguments: missing `") + param.name + "`.");
    }
    const bool ok = has_type(*it, param.type);
    if (!ok) {
      return fail(std::string("Invalid arguments: `") + param.name + "` must be " +
                  type_word(param.type) + ".");
    }
  }
  return {};
}

}  // namespace

void dispatch_command(const CommandContext& context, const std::string& name,
                      const nlohmann::json& args, CommandReply reply) {
  const auto& table = command_table();
  const auto it = table.find(name);
  if (it == table.end()) return reply(fail(kUnknownCommandText));
  // Must come before check_args, which looks members up by name and so needs an object.
  if (!args.is_object()) return reply(fail(kInvalidArgumentsText));
  if (Status s = check_args(args, it->second.args); !s) return reply(fail(s.error()));
  // The handler may have moved `reply` away when it returns, so nothing may use it after this
  // call. `args` is only borrowed: a handler that answers later must copy what it needs from it.
  it->second.run(context, args, reply);
}

// Asks the same table as dispatch_command, so the two cannot disagree about a name.
bool is_known_command(std::string_view name) { return command_table().count(name) != 0; }

}  // namespace tkw
