// The offline command catalogue reader on arbitrary files.
#include "fuzz_file_input.h"
#include "services/errors.h"
#include "services/offline_config_loader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const OfflineConfig config = load_offline_config(write_scratch_file(data, size));
        // Whatever loads must be usable by the lookups the page makes.
        for (const SubCommand& command : config.subcommands) {
            if (!get_subcommand_by_cmd(config, command.command))
                std::abort();
            for (const OfflineOption& option : command.offline_options) {
                if (!get_option_by_subindex(command, option.value))
                    std::abort();
            }
        }
    } catch (const FileFormatError&) {
    }
    return 0;
}
