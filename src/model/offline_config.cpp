/*
 * Linear searches through the offline catalogue by code, name or command text. The lookups share
 * one template, which settles the search order and the result of a miss.
 */
#include "model/offline_config.h"

#include <algorithm>

namespace {

// decltype does not evaluate front(), so an empty list is fine here.
template <typename List, typename Pred>
auto first_match(const List& list, Pred pred) -> decltype(&list.front()) {
    const auto found = std::find_if(list.begin(), list.end(), pred);
    return found == list.end() ? nullptr : &*found;
}

} // namespace

const OfflineOption* get_option_by_subindex(const SubCommand& subcommand, int code) {
    return first_match(subcommand.offline_options,
                       [code](const OfflineOption& o) { return o.value == code; });
}

const OfflineOption* get_offline_option_by_name(const SubCommand& subcommand, const QString& name) {
    // `name` is not compared here, so a non-null result does not prove that the option bears that
    // name. A command without options falls through to the search and gives nullptr.
    if (subcommand.offline_options.size() == 1)
        return &subcommand.offline_options.front();
    return first_match(subcommand.offline_options,
                       [&name](const OfflineOption& o) { return o.name == name; });
}

const SubCommand* get_subcommand_by_command_name(const OfflineConfig& config,
                                                 const QString& command_name) {
    return first_match(config.subcommands, [&command_name](const SubCommand& c) {
        return c.command_name == command_name;
    });
}

const SubCommand* get_subcommand_by_cmd(const OfflineConfig& config, const QString& cmd) {
    return first_match(config.subcommands,
                       [&cmd](const SubCommand& c) { return c.command == cmd; });
}
