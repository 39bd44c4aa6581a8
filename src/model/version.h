#pragma once

#include <QString>

// Program constants. Only lang_code is consulted: it picks the translation
// and the offline command catalogue. Start-up sets it once, from --lang or
// the system locale, before any window is built.
struct Version {
    static inline const QString version = QStringLiteral("V2.0.4");
    static inline QString lang_code = QStringLiteral("en_US");
};

// A node's identification, as read from its reply to "&".
struct KVX208_version {
    QString node_id;
    QString product_name;
    QString version;
    QString timestamp;
    bool checked = false;

    bool operator==(const KVX208_version&) const = default;
};
