/*
 * Labels a station entry, keeps its own copy of the version record and leaves adding it to a list
 * to the caller.
 */
#include "views/station_info.h"

StationInfo::StationInfo(const KVX208_version& version_info)
    : QListWidgetItem(version_info.product_name + u'#' + version_info.node_id, nullptr,
                      QListWidgetItem::UserType),
      version_info(version_info) {}
