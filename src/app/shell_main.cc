// The desktop program: the process entry only calls the application's run function.
#include "vexa/app/run.h"
#include "vexa/routes/desktop_plugins.h"

int main(int argc, char** argv) { return vexa::app::run_app(argc, argv, vexa::routes::desktop_plugins()); }
