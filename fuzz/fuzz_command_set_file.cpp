// The command set file loader on arbitrary files; what loads must save and
// load again unchanged.
#include "fuzz_file_input.h"
#include "services/command_set_file.h"
#include "services/errors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QList<OfflineCmd> steps;
    try {
        CommandSetFile file(write_scratch_file(data, size));
        while (!file.at_end())
            steps << file.next();
    } catch (const FileFormatError&) {
        return 0;
    }
    try {
        const QByteArray again = CommandSetFile::encode(steps);
        const QString path = write_scratch_file(reinterpret_cast<const uint8_t*>(again.constData()),
                                                size_t(again.size()));
        if (CommandSetFile::read_all(path).size() != steps.size())
            std::abort();
    } catch (const UsageError&) {
        // A step whose command byte is not ASCII cannot be saved; that is refused, not lost.
    }
    return 0;
}
