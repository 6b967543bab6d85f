#include "cli_main.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace ombre {

Status cli_main(int, char**)
{
    return ErrorChain::message("command line not built yet");
}

int process_entry(int argc, char** argv)
{
    Status st = cli_main(argc, argv);
    if (st.ok())
        return 0;
    const std::string report = st.error().render_report();
    (void)!::write(2, report.data(), report.size());
    return 1;
}

}  // namespace ombre
