#pragma once

#include "model/version.h"

#include <QListWidgetItem>

// One entry of the station list: a node found by the scan, shown as its
// product name, "#" and its address.
class StationInfo : public QListWidgetItem {
public:
    explicit StationInfo(const KVX208_version& version_info);

    const KVX208_version version_info;
};
