// The desktop program: the process entry only calls the application's run function with the
// program's wiring.
#include "vexa/app/run.h"
#include "vexa/main/wiring.h"

int main(int argc, char** argv) { return vexa::app::run_app(argc, argv, vexa::wiring::app_plugins()); }
