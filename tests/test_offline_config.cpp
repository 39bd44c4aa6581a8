// The offline command catalogue: the INI dialect, the field rules, the
// lookups and the two shipped catalogue files.
#include "model/offline_config.h"
#include "services/errors.h"
#include "services/offline_config_loader.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Arguments follow the order of the seven fields of an option line, so an entry such as 1,Axis
// 1,0,5,0,100,Target and opt(1, "Axis 1", 0, 5, 0, 100, "Target") can be compared by eye.
OfflineOption opt(int code, const QString& name, int type, int def, int min, int max,
                  const QString& description) {
    return {code, name, type, def, min, max, description};
}

// Every field, with brackets so blanks show in a failed comparison.
QString describe(const OfflineConfig& c) {
    // Comparing this text rather than the structs makes a failed QCOMPARE print the values.
    // Commands and options are written in list order, so a wrong order fails as well as a wrong
    // value.
    QString text = QStringLiteral("max_cmd_count=%1\n").arg(c.max_cmd_count);
    for (const SubCommand& s : c.subcommands) {
        text += QStringLiteral("[%1][%2]\n").arg(s.command, s.command_name);
        for (const OfflineOption& o : s.offline_options)
            text += QStringLiteral("  %1 [%2] type=%3 default=%4 range=%5..%6 [%7]\n")
                        .arg(o.value)
                        .arg(o.name)
                        .arg(o.value_type)
                        .arg(o.default_value)
                        .arg(o.min)
                        .arg(o.max)
                        .arg(o.description);
    }
    return text;
}

const QByteArray head = "[offlinecfg]\nMaxCmdCount = 9\n[subcommand]\n";
const QByteArray minimal_text = head + "c1 = A,Move,opts\n[opts]\no1 = 1,Axis 1,0,5,0,100,Target\n";
// What minimal_text must load as. Rows that only vary the notation expect this same value.
const OfflineConfig minimal{9, {{"A", "Move", {opt(1, "Axis 1", 0, 5, 0, 100, "Target")}}}};

// Reads from the source tree through a path fixed at compile time, so the files are checked
// without going through offline_config_path().
QString source_catalogue(const char* lang) {
    return QStringLiteral(KVX_SOURCE_DIR "/resources/config/KVX208_offline_%1.ini").arg(lang);
}

// Option entries in the raw file, so a stray comma in a text cannot hide.
QList<QPair<QString, int>> raw_field_counts(const QString& path) {
    // Counts the commas of each entry line plus one, without the loader: "c1 = A,Move,opts" has
    // two commas and gives 3. The section head is put before the line in the result, so the caller
    // can tell which field count applies.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QPair<QString, int>> counts;
    QString section;
    // Splitting at the line feed leaves a carriage return on files with CRLF ends; the trimming of
    // each line below removes it.
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        // Entries of [offlinecfg] are left out because they hold a single value, not a list of
        // fields.
        if (line.startsWith(u'['))
            section = line;
        else if (!line.isEmpty() && !line.startsWith(u'#') && !line.startsWith(u';') &&
                 section != u"[offlinecfg]")
            counts.append({section + u' ' + line, int(line.count(u',')) + 1});
    }
    return counts;
}

} // namespace

// Lets OfflineConfig be a test data column and be fetched with QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and before the first use of the type
// as a column.
Q_DECLARE_METATYPE(OfflineConfig)

class TestOfflineConfig : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Every call writes the same file name and truncates it, so only the latest fixture exists.
    // The file object closes on return, which flushes the text before the caller hands the path to
    // the loader.
    QString write_fixture(const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("catalogue.ini"));
        QFile file(path);
        // This function returns a value, so the QTest macros that leave with a plain return do not
        // fit here; qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the fixture");
        file.write(text);
        return path;
    }

private slots:
    // Each row pairs a catalogue text with the configuration it must load as. Entry keys such as
    // c1 and o1 do not appear in the result, so rows are free to change them.
    void reads_dialect_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<OfflineConfig>("expected");

        QTest::newRow("minimal") << minimal_text << minimal;
        // The commented-out entries c0 and o0 are well formed: if an indented comment mark were
        // missed, an extra command or option would show up in the result.
        QTest::newRow("comments, blank lines, indentation")
            << QByteArray("# head comment\n\n[offlinecfg]\n  ; indented comment\n"
                          "   MaxCmdCount   =   9   \n\n[subcommand]\n#c0 = B,Gone,opts\n"
                          "\tc1 = A,Move,opts\n[opts]\n   # o0 = 0,Gone,0,0,0,0,x\n"
                          "o1 = 1,Axis 1,0,5,0,100,Target   \n\n")
            << minimal;
        // Either delimiter may separate key and value, with or without blanks around it, and
        // MaxCmdCount is found whatever its case.
        QTest::newRow("colon and key case")
            << QByteArray("[offlinecfg]\nmaxcmdcount: 9\n[subcommand]\nC1 : A,Move,opts\n"
                          "[opts]\nO1:1,Axis 1,0,5,0,100,Target\n")
            << minimal;
        QTest::newRow("key in capitals")
            << QByteArray(minimal_text).replace("MaxCmdCount", "MAXCMDCOUNT") << minimal;
        QTest::newRow("CRLF line ends")
            << QByteArray(minimal_text).replace("\n", "\r\n") << minimal;
        // The entry splits at whichever delimiter comes first: "c1 = A,Go:to=x,opts" at the equals
        // sign, "o1: 1,a=b,..." at the colon. Later ones belong to the value.
        QTest::newRow("first delimiter splits the entry")
            << QByteArray(head + "c1 = A,Go:to=x,opts\n[opts]\no1: 1,a=b,0,5,0,100,k: v\n")
            << OfflineConfig{9, {{"A", "Go:to=x", {opt(1, "a=b", 0, 5, 0, 100, "k: v")}}}};
        // A doubled percent sign stands for one: "50%% Move" becomes "50% Move", and the four
        // signs of the option name become two.
        QTest::newRow("percent signs")
            << QByteArray(head + "c1 = A,50%% Move,opts\n[opts]\no1 = 1,%%%%,0,5,0,100,100%%\n")
            << OfflineConfig{9, {{"A", "50% Move", {opt(1, "%%", 0, 5, 0, 100, "100%")}}}};
        // Blanks around a number are dropped and a plus sign is accepted, so "+1 " is 1 and " +20
        // " is 20. The name field between them keeps its blanks.
        QTest::newRow("signed integers with blanks")
            << QByteArray(head +
                          "c1 = A,Move,opts\n[opts]\no1 = +1 , Axis ,  2 ,-5, -10 , +20 ,d\n")
            << OfflineConfig{9, {{"A", "Move", {opt(1, " Axis ", 2, -5, -10, 20, "d")}}}};
        // Only the value as a whole is trimmed, not each field. The command loses its leading
        // blank but keeps the trailing one, the description the reverse, and the names in the
        // middle keep both.
        QTest::newRow("text fields keep inner blanks")
            << QByteArray(head +
                          "c1 =  A , Move ,opts\n[opts]\no1 = 1, Axis 1 ,0,5,0,100, Target  \n")
            << OfflineConfig{9, {{"A ", " Move ", {opt(1, " Axis 1 ", 0, 5, 0, 100, " Target")}}}};
        // The fourth field of a command and the eighth onwards of an option are dropped without an
        // error, so "Target, more,x" loads as "Target". shipped_catalogue() counts raw fields for
        // this reason.
        QTest::newRow("fields after the last ignored")
            << QByteArray(
                   head +
                   "c1 = A,Move,opts,extra\n[opts]\no1 = 1,Axis 1,0,5,0,100,Target, more,x\n")
            << minimal;
        // The word MaxCmdCount in the maximum field loads as -1, the same as a literal -1. It is
        // not replaced by the 9 from [offlinecfg].
        QTest::newRow("MaxCmdCount and -1 as max")
            << QByteArray(head + "c1 = J,Jump,opts\n[opts]\no1 = 0,To,0,0,0,MaxCmdCount,a\n"
                                 "o2 = 1,Back,0,0,0,-1,b\n")
            << OfflineConfig{
                   9,
                   {{"J",
                     "Jump",
                     {opt(0, "To", 0, 0, 0, -1, "a"), opt(1, "Back", 0, 0, 0, -1, "b")}}}};
        // Codes 2 then 1, under the keys z then a: sorting by either code or key would reverse
        // them, so only file order gives this list.
        const QList<OfflineOption> shared{opt(2, "Y", 1, 0, 0, 3, "y"),
                                          opt(1, "X", 2, 3, 1, 15, "x")};
        // Sections may come in any order: here the options stand before the commands that name
        // them, and [offlinecfg] comes last. Both commands get the full option list, and a
        // negative MaxCmdCount is taken as it is.
        QTest::newRow("shared option section, file order")
            << QByteArray("[opts]\nz = 2,Y,1,0,0,3,y\na = 1,X,2,3,1,15,x\n[subcommand]\n"
                          "second = P,Plus,opts\nfirst = D,Minus,opts\n"
                          "[offlinecfg]\nMaxCmdCount = -4\n")
            << OfflineConfig{-4, {{"P", "Plus", shared}, {"D", "Minus", shared}}};
        // The loader checks syntax and number format, not meaning: a two-letter command, repeated
        // names and codes, code 300, type 7 and a minimum of 5 above a maximum of 1 all pass
        // through. shipped_catalogue() holds the shipped files to those rules.
        QTest::newRow("rule breaches loaded as they are")
            << QByteArray(head + "c1 = AB,Same,opts\nc2 = A,Same,opts\n[opts]\n"
                                 "o1 = 300,N,7,0,5,1,d\no2 = 300,N,0,0,0,0,e\n")
            << OfflineConfig{9,
                             {{"AB",
                               "Same",
                               {opt(300, "N", 7, 0, 5, 1, "d"), opt(300, "N", 0, 0, 0, 0, "e")}},
                              {"A",
                               "Same",
                               {opt(300, "N", 7, 0, 5, 1, "d"), opt(300, "N", 0, 0, 0, 0, "e")}}}};
        // A section no command names is not split into fields, so an entry with one field is fine
        // there. Its syntax still counts: refuses_data() has rows for a repeated key and a lone
        // percent sign in such a section.
        QTest::newRow("unused section may hold anything valid")
            << QByteArray(minimal_text + "[spare]\nnote = anything at all\n") << minimal;
        // The full-width comma in the description is a different character from the ASCII one and
        // does not separate fields.
        QTest::newRow("UTF-8 names")
            << QByteArray(head +
                          "c1 = A,绝对运动,opts\n[opts]\no1 = 1,轴1,0,5,0,100,目标位置，步\n")
            << OfflineConfig{9, {{"A", "绝对运动", {opt(1, "轴1", 0, 5, 0, 100, "目标位置，步")}}}};
    }
    void reads_dialect() {
        QFETCH(QByteArray, text);
        QFETCH(OfflineConfig, expected);
        OfflineConfig got;
        try {
            // A refusal is caught so that the loader's message, with its line number, becomes the
            // failure text of the row.
            got = load_offline_config(write_fixture(text));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(describe(got), describe(expected));
    }

    // Each message is a fragment that must occur somewhere in the error, so a row may quote only
    // the part it is about. Line numbers count from 1 and include section heads.
    void refuses_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");

        const QByteArray opts = "[opts]\no1 = 1,Axis 1,0,5,0,100,Target\n";
        QTest::newRow("empty file") << QByteArray() << "section [offlinecfg] missing";
        // The bytes 0xFF and 0xFE cannot occur in UTF-8. They sit in an unused section, so the
        // whole file is checked, not just the parts that are used.
        QTest::newRow("not UTF-8")
            << QByteArray(minimal_text + "[x]\nk = \xff\xfe\n") << "not UTF-8 text";
        // Section names must match exactly, in case and in blanks, although keys are matched
        // without regard to case.
        QTest::newRow("section name case: offlinecfg")
            << QByteArray(minimal_text).replace("[offlinecfg]", "[OfflineCfg]")
            << "section [offlinecfg] missing";
        QTest::newRow("section name case: subcommand")
            << QByteArray(minimal_text).replace("[subcommand]", "[SubCommand]")
            << "section [subcommand] missing";
        QTest::newRow("section name with blanks")
            << QByteArray(minimal_text).replace("[subcommand]", "[ subcommand ]")
            << "section [subcommand] missing";
        QTest::newRow("MaxCmdCount missing")
            << QByteArray(minimal_text).replace("MaxCmdCount = 9", "MaxCount = 9")
            << "entry MaxCmdCount missing in section [offlinecfg]";
        // The key is present, but under [subcommand]; it is looked up in [offlinecfg] only.
        QTest::newRow("MaxCmdCount in another section")
            << QByteArray("[offlinecfg]\n[subcommand]\nMaxCmdCount = 9\n")
            << "entry MaxCmdCount missing";
        QTest::newRow("MaxCmdCount not a number")
            << QByteArray(minimal_text).replace("= 9", "= nine")
            << "line 2: MaxCmdCount is not an integer: 'nine'";
        // A comment mark counts only at the start of a line. After a value it is part of the
        // value, so the number becomes "9 # nine".
        QTest::newRow("no comment after a value")
            << QByteArray(minimal_text).replace("= 9", "= 9 # nine")
            << "line 2: MaxCmdCount is not an integer: '9 # nine'";
        // Here the trailing note joins the third field, and the lookup then fails on a section
        // called "opts ; note".
        QTest::newRow("no comment after an entry")
            << QByteArray(head + "c1 = A,Move,opts ; note\n" + opts)
            << "line 4: command 'c1' names the option section [opts ; note], which does not exist";
        QTest::newRow("repeated section")
            << QByteArray(minimal_text + "[opts]\no2 = 2,Axis 2,0,5,0,100,Target\n")
            << "line 7: section [opts] repeated (first at line 5)";
        // c1 and C1 are the same key, since keys ignore case. The message quotes the spelling of
        // the second one.
        QTest::newRow("repeated key, other case")
            << QByteArray(head + "c1 = A,Move,opts\nC1 = B,Other,opts\n" + opts)
            << "line 5: key 'C1' repeated in section [subcommand] (first at line 4)";
        QTest::newRow("repeated key in an unused section")
            << QByteArray(minimal_text + "[spare]\nk = 1\nk : 2\n")
            << "line 9: key 'k' repeated in section [spare]";
        QTest::newRow("entry before any section") << QByteArray("MaxCmdCount = 9\n" + minimal_text)
                                                  << "line 1: entry before the first section head";
        QTest::newRow("line without delimiter")
            << QByteArray(minimal_text + "just words\n")
            << "line 7: 'just words' is neither a section head, an entry nor a comment";
        QTest::newRow("unclosed section head")
            << QByteArray(minimal_text + "[spare\n") << "line 7: '[spare' is neither";
        QTest::newRow("empty section name")
            << QByteArray(minimal_text + "[]\n") << "line 7: '[]' is neither";
        QTest::newRow("entry without key")
            << QByteArray(minimal_text + " = 5\n") << "line 7: entry without a key";
        QTest::newRow("DEFAULT section") << QByteArray("[DEFAULT]\n" + minimal_text)
                                         << "line 1: a section named DEFAULT is not allowed";
        QTest::newRow("lone percent")
            << QByteArray(head + "c1 = A,50% Move,opts\n" + opts) << "line 4: lone '%'";
        // Three signs are one pair and one left over; only an even run is accepted.
        QTest::newRow("odd run of percent signs")
            << QByteArray(head + "c1 = A,Move%%%,opts\n" + opts) << "line 4: lone '%'";
        QTest::newRow("percent at the end of an unused value")
            << QByteArray(minimal_text + "[spare]\nk = 100%\n") << "line 8: lone '%'";
        QTest::newRow("unknown option section")
            << QByteArray(head + "c1 = A,Move,nothing\n" + opts)
            << "line 4: command 'c1' names the option section [nothing], which does not exist";
        // The blank after the comma stays in the field, so the section looked for is " opts", not
        // "opts".
        QTest::newRow("option section name with blank")
            << QByteArray(head + "c1 = A,Move, opts\n" + opts)
            << "the option section [ opts], which does not exist";
        QTest::newRow("command with two fields")
            << QByteArray(head + "c1 = A,Move\n" + opts)
            << "line 4: entry 'c1' of section [subcommand] has 2 comma-separated field(s), 3 "
               "needed";
        QTest::newRow("option with six fields")
            << QByteArray(head + "c1 = A,Move,opts\n[opts]\no1 = 1,Axis 1,0,5,0,100\n")
            << "line 6: entry 'o1' of section [opts] has 6 comma-separated field(s), 7 needed";
        QTest::newRow("option code not a number")
            << QByteArray(head + "c1 = A,Move,opts\n[opts]\no1 = x,Axis 1,0,5,0,100,T\n")
            << "line 6: field 1 (option code) of entry 'o1' is not an integer: 'x'";
        QTest::newRow("empty value type")
            << QByteArray(head + "c1 = A,Move,opts\n[opts]\no1 = 1,Axis 1,,5,0,100,T\n")
            << "field 3 (value type) of entry 'o1' is not an integer: ''";
        QTest::newRow("default with a decimal point")
            << QByteArray(head + "c1 = A,Move,opts\n[opts]\no1 = 1,Axis 1,0,5.0,0,100,T\n")
            << "field 4 (default) of entry 'o1' is not an integer: '5.0'";
        // 99999999999 is beyond the 32-bit maximum of 2147483647. It must be refused like any
        // other bad number, not wrapped or clipped.
        QTest::newRow("minimum too large")
            << QByteArray(head + "c1 = A,Move,opts\n[opts]\no1 = 1,Axis 1,0,5,99999999999,100,T\n")
            << "field 5 (minimum) of entry 'o1' is not an integer";
        // As a value the word MaxCmdCount must be written exactly so, while the key of that name
        // is accepted in any case.
        QTest::newRow("max word in other case")
            << QByteArray(head + "c1 = J,Jump,opts\n[opts]\no1 = 0,To,0,0,0,maxcmdcount,a\n")
            << "field 6 (maximum) of entry 'o1' is not an integer: 'maxcmdcount'";
        // The blank that is harmless before a number is not accepted before the word.
        QTest::newRow("max word with blank")
            << QByteArray(head + "c1 = J,Jump,opts\n[opts]\no1 = 0,To,0,0,0, MaxCmdCount,a\n")
            << "field 6 (maximum) of entry 'o1' is not an integer: ' MaxCmdCount'";
        QTest::newRow("no command")
            << QByteArray(head + opts) << "line 3: section [subcommand] lists no command";
        QTest::newRow("command without options")
            << QByteArray(head + "c1 = A,Move,opts\nc2 = B,Bare,bare\n" + opts + "[bare]\n")
            << "line 5: command 'c2' has no options: section [bare] is empty";
    }
    // Only FileFormatError is caught, so a refusal by any other exception type also fails the row.
    // The message must begin with the catalogue's path and contain the row's fragment.
    void refuses() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const QString path = write_fixture(text);
        try {
            load_offline_config(path);
            QFAIL("the catalogue was accepted");
        } catch (const FileFormatError& e) {
            const QString got = QString::fromUtf8(e.what());
            QVERIFY2(got.startsWith(QStringLiteral("offline command catalogue ") + path),
                     qPrintable(got));
            QVERIFY2(got.contains(message), qPrintable(got));
        }
    }

    void missing_file() {
        const QString path = dir.filePath(QStringLiteral("absent.ini"));
        // The try block below would pass silently if nothing were thrown; this line makes sure
        // that something is.
        QVERIFY_THROWS_EXCEPTION(FileFormatError, load_offline_config(path));
        try {
            load_offline_config(path);
        } catch (const FileFormatError& e) {
            // Compared in full, unlike in refuses(): no line number appears, and the tail is the
            // system's own text for a file that does not exist.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("offline command catalogue %1: cannot be read: No such file or "
                                    "directory")
                         .arg(path));
        }
    }

    // The lookups return pointers into the subcommand passed in, which the address comparisons
    // check. The subcommand must therefore outlive the result.
    void option_by_name() {
        const SubCommand single{"T", "Delay", {opt(0, "Milliseconds", 0, 1, 1, 9, "")}};
        // With a single option the name is not looked at: an empty or a wrong name still gives
        // that option.
        for (const QString& name : {QString(), QStringLiteral("Milliseconds"), QStringLiteral("x")})
            QCOMPARE(get_offline_option_by_name(single, name), &single.offline_options[0]);

        const SubCommand several{"W",
                                 "Wait",
                                 {opt(0, "A", 0, 0, 0, 0, ""), opt(1, "B", 0, 0, 0, 0, ""),
                                  opt(2, "B", 0, 0, 0, 0, "")}};
        // Among several options the name must match, and the first of two equal names wins. An
        // empty name gets no fallback here, and neither does an empty option list.
        QCOMPARE(get_offline_option_by_name(several, "B"), &several.offline_options[1]);
        QCOMPARE(get_offline_option_by_name(several, "C"), nullptr);
        QCOMPARE(get_offline_option_by_name(several, QString()), nullptr);
        QCOMPARE(get_offline_option_by_name(SubCommand{}, "A"), nullptr);
    }

    void option_by_code() {
        // Codes are searched by value, not used as a position: code 3 is at index 0, and code 2 is
        // not found although index 2 exists. Of the two options with code 3, the first is
        // returned.
        const SubCommand c{"W",
                           "Wait",
                           {opt(3, "A", 0, 0, 0, 0, ""), opt(1, "B", 0, 0, 0, 0, ""),
                            opt(3, "C", 0, 0, 0, 0, "")}};
        QCOMPARE(get_option_by_subindex(c, 3), &c.offline_options[0]);
        QCOMPARE(get_option_by_subindex(c, 1), &c.offline_options[1]);
        QCOMPARE(get_option_by_subindex(c, 2), nullptr);
    }

    void subcommand_lookups() {
        // Both lookups return the first match in list order: "Move" gives entry 0, not 1, and "A"
        // gives entry 0, not 2. Command names are compared with case, so "move" finds nothing.
        const OfflineConfig c{0, {{"A", "Move", {}}, {"B", "Move", {}}, {"A", "Other", {}}}};
        QCOMPARE(get_subcommand_by_command_name(c, "Move"), &c.subcommands[0]);
        QCOMPARE(get_subcommand_by_command_name(c, "Other"), &c.subcommands[2]);
        QCOMPARE(get_subcommand_by_command_name(c, "move"), nullptr);
        QCOMPARE(get_subcommand_by_cmd(c, "A"), &c.subcommands[0]);
        QCOMPARE(get_subcommand_by_cmd(c, "B"), &c.subcommands[1]);
        QCOMPARE(get_subcommand_by_cmd(c, "C"), nullptr);
    }

    void path_by_language_data() {
        QTest::addColumn<QString>("lang_code");
        QTest::addColumn<QString>("path");
        // In the build tree, the data folder is "resources" beside the program.
        const QString data = QDir(QStringLiteral(KVX_BIN_DIR)).canonicalPath() + "/resources";
        const QString en = data + "/config/KVX208_offline_en.ini";
        const QString zh = data + "/config/KVX208_offline_zh.ini";
        // Only the exact code en_US selects the English file. Anything else, including "en",
        // "en_us" and an empty code, falls back to the Chinese one.
        QTest::newRow("en_US") << "en_US" << en;
        QTest::newRow("zh_CN") << "zh_CN" << zh;
        QTest::newRow("en") << "en" << zh;
        QTest::newRow("en_us") << "en_us" << zh;
        QTest::newRow("empty") << "" << zh;
    }
    void path_by_language() {
        QFETCH(QString, lang_code);
        QFETCH(QString, path);
        QCOMPARE(offline_config_path(lang_code), path);
    }

    // Run from the build tree: the copy beside the programs is the one read.
    void default_catalogue_is_the_shipped_one() {
        // Loading without a path must pick the file by the current language. The expected side
        // applies the same exact en_US test and reads the source tree, so a stale copy in the
        // build tree fails here.
        QCOMPARE(describe(load_offline_config()),
                 describe(load_offline_config(
                     source_catalogue(Version::lang_code == u"en_US" ? "en" : "zh"))));
    }

    void shipped_catalogue_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("en") << source_catalogue("en");
        QTest::newRow("zh") << source_catalogue("zh");
    }
    // Enforces on the shipped files the rules the loader lets pass, such as unique names, value
    // ranges and one-character commands.
    void shipped_catalogue() {
        QFETCH(QString, path);
        const OfflineConfig c = load_offline_config(path);
        QVERIFY(c.max_cmd_count > 0);
        QVERIFY(c.subcommands.size() >= 8);
        // These two sets span the whole catalogue, while the code and option name sets in the loop
        // start afresh for each command: two commands may share an option code, but not a command
        // character.
        QSet<QString> chars, names;
        QSet<int> types;
        bool step_range = false;
        for (const SubCommand& s : c.subcommands) {
            // One character from 33 to 126: printable ASCII without the blank.
            QVERIFY2(s.command.size() == 1 && s.command[0].unicode() > 32 &&
                         s.command[0].unicode() < 127,
                     qPrintable(s.command));
            QVERIFY2(!chars.contains(s.command), qPrintable(s.command));
            QVERIFY2(!s.command_name.isEmpty() && !names.contains(s.command_name),
                     qPrintable(s.command_name));
            chars.insert(s.command);
            names.insert(s.command_name);
            QSet<int> codes;
            QSet<QString> option_names;
            for (const OfflineOption& o : s.offline_options) {
                const QString what = s.command_name + u'/' + o.name;
                QVERIFY2(o.value >= 0 && o.value <= 255 && !codes.contains(o.value),
                         qPrintable(what));
                QVERIFY2(!o.name.isEmpty() && !option_names.contains(o.name), qPrintable(what));
                QVERIFY2(o.value_type >= 0 && o.value_type <= 3, qPrintable(what));
                QVERIFY2(!o.description.isEmpty(), qPrintable(what));
                // A maximum of -1 stands for MaxCmdCount, not for a number, so the upper
                // comparison is skipped; a default of 0 would otherwise fail against -1.
                QVERIFY2(o.min <= o.default_value && (o.max == -1 || o.default_value <= o.max),
                         qPrintable(what));
                // The upper test also lets the -1 marker through, since it is below 65535.
                QVERIFY2(o.min >= 0 && o.max <= 65535, qPrintable(what));
                codes.insert(o.value);
                option_names.insert(o.name);
                types.insert(o.value_type);
                step_range = step_range || o.max == -1;
            }
        }
        // Each of the four value types, and below it the MaxCmdCount maximum, has to occur at
        // least once, so the shipped files exercise every kind of option.
        QCOMPARE(types, (QSet<int>{0, 1, 2, 3}));
        QVERIFY(step_range);
        // A comma inside a name or description would cut it short silently.
        for (const auto& [entry, fields] : raw_field_counts(path)) {
            // The loader drops surplus fields, so the text is counted raw: an option described as
            // "stop, then wait" would load as "stop" but counts 8 fields here instead of 7.
            const int wanted = entry.startsWith(u"[subcommand]") ? 3 : 7;
            QVERIFY2(fields == wanted, qPrintable(entry));
        }
    }

    // Commands and options are paired by position, so both files must list them in the same order,
    // not merely hold the same set.
    void shipped_catalogues_agree() {
        const OfflineConfig en = load_offline_config(source_catalogue("en"));
        const OfflineConfig zh = load_offline_config(source_catalogue("zh"));
        QCOMPARE(zh.max_cmd_count, en.max_cmd_count);
        // A failed QCOMPARE leaves the test, so equal sizes are certain before the loop indexes
        // both lists; the option lists are guarded the same way.
        QCOMPARE(zh.subcommands.size(), en.subcommands.size());
        for (qsizetype i = 0; i < en.subcommands.size(); ++i) {
            const SubCommand& e = en.subcommands[i];
            const SubCommand& z = zh.subcommands[i];
            QCOMPARE(z.command, e.command);
            // Equal texts mean an entry was left untranslated. Command names and option
            // descriptions are held to this; option names may be the same in both languages.
            QVERIFY2(z.command_name != e.command_name, qPrintable(e.command_name));
            QCOMPARE(z.offline_options.size(), e.offline_options.size());
            for (qsizetype k = 0; k < e.offline_options.size(); ++k) {
                OfflineOption a = e.offline_options[k];
                OfflineOption b = z.offline_options[k];
                QVERIFY2(a.description != b.description, qPrintable(a.description));
                // The texts of the two copies are made equal, so the comparison below is decided
                // by the remaining fields: code, type, default and range.
                a.name = b.name;
                a.description = b.description;
                QVERIFY2(a == b, qPrintable(e.command_name + u'/' + e.offline_options[k].name));
            }
        }
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOfflineConfig)
#include "test_offline_config.moc"
