#pragma once

#include "model/offline_config.h"
#include "model/version.h"

#include <QString>

// The catalogue file for a language, in the data folder (AppPaths).
QString offline_config_path(const QString& lang_code = Version::lang_code);

// Reads the catalogue of Version::lang_code. Throws FileFormatError, naming
// the file and the fault, when it cannot be read; no partial catalogue.
OfflineConfig load_offline_config();
OfflineConfig load_offline_config(const QString& path);
