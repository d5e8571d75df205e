// The program's entry on Linux: the GTK backend and the command line, handed
// to the core (startup.h), which runs the program.
#include <iostream>

#include "automation.h"
#include "backend.h"
#include "cli.h"
#include "engine_environment.h"
#include "startup.h"

int main(int argc, char** argv) {
  // --help, --version and mistyped options are answered without a display,
  // before anything else runs.
  if (const auto status = tkw::cli::answer_command_line(
          argc, argv, {.automation = tkw::gtk::automation_built_in()}, std::cout, std::cerr)) {
    return *status;
  }
  // Before anything starts WebKit: decides whether an inspector may exist
  // and clears its variables otherwise.
  const auto automation = tkw::gtk::automation_for_this_run(argc, argv);
  tkw::gtk::tune_engine_environment();
  tkw::gtk::GtkBackend backend(argc, argv, automation.get());
  return tkw::run_program(backend, argc, argv);
}
