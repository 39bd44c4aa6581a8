/*
 * Turns an INI-style text catalogue into an OfflineConfig in two stages. The text is first decoded
 * as UTF-8 and split by parse() into sections_, a list of sections with their entries in file
 * order. read() then starts from [subcommand] and follows each command to the option section it
 * names, turning comma-separated values into fields. Lookups search sections_, so parse() has to
 * run before them. A fault found on the way throws through fail(), so the caller gets a whole
 * config or an exception.
 */
#include "services/offline_config_loader.h"

#include "services/app_paths.h"
#include "services/errors.h"
#include "services/reply_text.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

// The catalogue's INI dialect is read by hand: QSettings returns keys sorted
// instead of in file order, compares keys with case, merges repeated sections
// and keys without complaint, cuts values at an inline ";", strips quotes,
// and leaves "%%" and a lone "%" as they are.

namespace {

struct IniEntry {
    QString key; // as written; compared without regard to case
    QString value;
    int line = 0;
};

// Section names are compared with case, unlike the keys inside them. A section may be empty here;
// read() decides where that is a fault.
struct IniSection {
    QString name;
    QList<IniEntry> entries;
    int line = 0;
};

// The result points into `entries` and holds until that list changes. Null means that no key
// matched.
const IniEntry* find_key(const QList<IniEntry>& entries, const QString& key) {
    for (const IniEntry& e : entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// One reader serves one read(): sections_ is not cleared, so a second read of a good file would
// report its first section as repeated.
class CatalogueReader {
public:
    explicit CatalogueReader(QString path) : path_(std::move(path)) {}

    OfflineConfig read();

private:
    // It never returns, which is why callers use a pointer or optional right after the check that
    // calls it, without an else.
    [[noreturn]] void fail(const QString& what, int line = 0) const;
    void parse(const QString& text);
    QString unescape(const QString& value, int line) const;

    const IniSection* section(const QString& name) const;

    QStringList fields(const IniEntry& entry, const IniSection& section, int needed) const;
    int integer(const QString& text, const IniEntry& entry, int field, const QString& what) const;

    QString path_;
    QList<IniSection> sections_;
};

void CatalogueReader::fail(const QString& what, int line) const {
    const QString where = line > 0 ? QStringLiteral(", line %1").arg(line) : QString();
    throw FileFormatError(
        QStringLiteral("offline command catalogue %1%2: %3").arg(path_, where, what));
}

void CatalogueReader::parse(const QString& text) {
    QString normalized = text;
    // CRLF goes first. With the two steps swapped, each CRLF would become two line ends and the
    // line numbers in messages would run ahead of the file.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList lines = normalized.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int line = i + 1;
        const QString content = lines[i].trimmed();
        if (content.isEmpty() || content.startsWith(u'#') || content.startsWith(u';'))
            continue;
        // "[]" is too short to be a section head; it falls through and is refused below because it
        // has no separator. Blanks inside the brackets stay part of the name.
        if (content.size() > 2 && content.startsWith(u'[') && content.endsWith(u']')) {
            const QString name = content.mid(1, content.size() - 2);
            // INI readers hand the entries of DEFAULT to every section, which
            // would turn them into commands and options everywhere.
            if (name == u"DEFAULT")
                fail(QStringLiteral("a section named DEFAULT is not allowed"), line);
            if (const IniSection* earlier = section(name))
                fail(QStringLiteral("section [%1] repeated (first at line %2)")
                         .arg(name)
                         .arg(earlier->line),
                     line);
            sections_.append({name, {}, line});
            continue;
        }
        const qsizetype equals = content.indexOf(u'=');
        const qsizetype colon = content.indexOf(u':');
        // The separator that comes first wins: "a:b=c" has its colon at 1 and its equals sign at
        // 3, so the key is "a" and the value "b=c".
        const qsizetype split = equals < 0 ? colon : colon < 0 ? equals : std::min(equals, colon);
        if (split < 0)
            fail(QStringLiteral("'%1' is neither a section head, an entry nor a comment")
                     .arg(content),
                 line);
        if (sections_.isEmpty())
            fail(QStringLiteral("entry before the first section head"), line);
        const QString key = content.left(split).trimmed();
        if (key.isEmpty())
            fail(QStringLiteral("entry without a key"), line);
        // Taken anew for each entry, as appending a section can move the list's elements.
        IniSection& current = sections_.last();
        if (const IniEntry* earlier = find_key(current.entries, key))
            fail(QStringLiteral("key '%1' repeated in section [%2] (first at line %3)")
                     .arg(key, current.name)
                     .arg(earlier->line),
                 line);
        // Unescaping comes after the split and the trim, so it sees the value alone; a percent
        // sign in a key is left as written.
        current.entries.append({key, unescape(content.mid(split + 1).trimmed(), line), line});
    }
}

// Reads left to right and takes percent signs in pairs: "50%%" gives "50%", while "%%%" gives one
// percent sign and then fails on the third.
QString CatalogueReader::unescape(const QString& value, int line) const {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'%') {
            out += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            fail(QStringLiteral("lone '%' in a value (a percent sign is written '%%')"), line);
        }
    }
    return out;
}

// An exact match, with case. The pointer holds as long as nothing is appended to sections_, which
// is the case once parse() is done.
const IniSection* CatalogueReader::section(const QString& name) const {
    for (const IniSection& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// `needed` is a minimum: further fields are let through. Fields are neither trimmed nor checked
// for being empty, so "a,,b" counts as three.
QStringList CatalogueReader::fields(const IniEntry& e, const IniSection& s, int needed) const {
    const QStringList parts = e.value.split(u',');
    if (parts.size() < needed)
        fail(QStringLiteral("entry '%1' of section [%2] has %3 comma-separated field(s), %4 "
                            "needed")
                 .arg(e.key, s.name)
                 .arg(parts.size())
                 .arg(needed),
             e.line);
    return parts;
}

// `field` is the position counted from 1, used for the message alone: the caller passes 1 along
// with of[0].
int CatalogueReader::integer(const QString& text, const IniEntry& e, int field,
                             const QString& what) const {
    const std::optional<qint64> n = reply_text::parse_decimal(text);
    // The range is tested in 64 bits before the cast: 2147483648 would not fit an int and is
    // refused instead of wrapping.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        fail(QStringLiteral("field %1 (%2) of entry '%3' is not an integer: '%4'")
                 .arg(field)
                 .arg(what, e.key, text),
             e.line);
    return int(*n);
}

OfflineConfig CatalogueReader::read() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() hands back an object that converts when it is assigned to a QString, so hasError()
    // tells something only after this line.
    const QString text = utf8.decode(file.readAll());
    if (utf8.hasError())
        fail(QStringLiteral("not UTF-8 text"));
    parse(text);

    const IniSection* cfg = section(QStringLiteral("offlinecfg"));
    if (!cfg)
        fail(QStringLiteral("section [offlinecfg] missing"));
    const IniEntry* max_count = find_key(cfg->entries, QStringLiteral("MaxCmdCount"));
    if (!max_count)
        fail(QStringLiteral("entry MaxCmdCount missing in section [offlinecfg]"));
    const IniSection* commands = section(QStringLiteral("subcommand"));
    if (!commands)
        fail(QStringLiteral("section [subcommand] missing"));

    OfflineConfig config;
    // Same range rule as integer(), but the message names the entry, as there is no field number
    // to give.
    const std::optional<qint64> max = reply_text::parse_decimal(max_count->value);
    if (!max || *max < std::numeric_limits<int>::min() || *max > std::numeric_limits<int>::max())
        fail(QStringLiteral("MaxCmdCount is not an integer: '%1'").arg(max_count->value),
             max_count->line);
    config.max_cmd_count = int(*max);

    // The key of a command appears in messages alone; the three fields of its value carry the
    // data.
    for (const IniEntry& c : commands->entries) {
        const QStringList cf = fields(c, *commands, 3);
        SubCommand command{cf[0], cf[1], {}};
        // The third field must equal a section name exactly, blanks included. Two commands may
        // name the same section, and each then gets its own copy of the options.
        const IniSection* options = section(cf[2]);
        if (!options)
            fail(QStringLiteral("command '%1' names the option section [%2], which does not "
                                "exist")
                     .arg(c.key, cf[2]),
                 c.line);
        for (const IniEntry& o : options->entries) {
            const QStringList of = fields(o, *options, 7);
            OfflineOption option;
            option.value = integer(of[0], o, 1, QStringLiteral("option code"));
            option.name = of[1];
            option.value_type = integer(of[2], o, 3, QStringLiteral("value type"));
            option.default_value = integer(of[3], o, 4, QStringLiteral("default"));
            option.min = integer(of[4], o, 5, QStringLiteral("minimum"));
            // The word MaxCmdCount, in just this case, is stored as -1 and not replaced by the
            // number, which travels separately in config.max_cmd_count.
            option.max =
                of[5] == u"MaxCmdCount" ? -1 : integer(of[5], o, 6, QStringLiteral("maximum"));
            option.description = of[6];
            command.offline_options.append(option);
        }
        // A row cannot be built from a command without options.
        if (command.offline_options.isEmpty())
            fail(QStringLiteral("command '%1' has no options: section [%2] is empty")
                     .arg(c.key, cf[2]),
                 c.line);
        config.subcommands.append(command);
    }
    if (config.subcommands.isEmpty())
        fail(QStringLiteral("section [subcommand] lists no command"), commands->line);
    return config;
}

} // namespace

// Any code other than exactly "en_US", an empty one too, leads to the second file.
QString offline_config_path(const QString& lang_code) {
    return AppPaths::data_file(lang_code == u"en_US"
                                   ? QStringLiteral("config/KVX208_offline_en.ini")
                                   : QStringLiteral("config/KVX208_offline_zh.ini"));
}

OfflineConfig load_offline_config() {
    return load_offline_config(offline_config_path());
}

OfflineConfig load_offline_config(const QString& path) {
    return CatalogueReader(path).read();
}
