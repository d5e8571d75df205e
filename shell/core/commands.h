// The page's commands: one table, name -> argument types + handler. The
// bridge's own checks (known name, argument types) run in dispatch_command
// before any handler; bridge.h decodes the message around them. UI thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "platform.h"

namespace tkw {

inline constexpr char kUnknownCommandText[] = "Unknown command.";
inline constexpr char kExternalUrlRefusedText[] = "External URL is not allowed.";

struct CommandContext {
  Platform& platform;
  AppState& state;
};

// `args` is the request's arguments object. Calls `reply` exactly once: at
// once, or for choose_background_image when its dialog closes.
void dispatch_command(const CommandContext& context, const std::string& name,
                      const nlohmann::json& args, CommandReply reply);

// True when `name` is in the table.
bool is_known_command(std::string_view name);

}  // namespace tkw
