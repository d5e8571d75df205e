// The program's entry on Linux: the GTK backend and the command line, handed
// to the core (startup.h), which runs the program.
#include "automation.h"
#include "backend.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Before anything starts WebKit: decides whether an inspector may exist
  // and clears its variables otherwise.
  const auto automation = tkw::gtk::automation_for_this_run(argc, argv);
  tkw::gtk::GtkBackend backend(argc, argv, automation.get());
  return tkw::run_program(backend, argc, argv);
}
