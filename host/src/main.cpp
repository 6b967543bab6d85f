// Process entry: start-up steps, then cli_main, then the top-level report.
#include "app/cli_main.h"

int main(int argc, char** argv)
{
    return ombre::process_entry(argc, argv);
}
