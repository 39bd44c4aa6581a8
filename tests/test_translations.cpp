// The English translation file against the texts the sources pass through
// translation, as lupdate extracts them.
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Both sides of the comparison use this type: the texts lupdate extracts and the entries of the
// translation file. Context and source together identify a text; translation and type are judged
// on the translation file's side alone.
struct TsMessage {
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's type attribute: empty when finished
};

// Pulls through the XML and carries the current context into the messages that follow it. A
// message is stored when its translation element is read, so one without that element is left out.
// On malformed XML the messages read so far are returned and `error` is set; otherwise `error` is
// not touched, so callers pass an empty string and test it afterwards.
QList<TsMessage> parse_ts(const QByteArray& xml, QString* error) {
    QList<TsMessage> messages;
    QXmlStreamReader reader(xml);
    QString context;
    TsMessage message;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == u"context") {
            context.clear();
        } else if (name == u"name") {
            context = reader.readElementText();
        } else if (name == u"message") {
            message = TsMessage{context, {}, {}, {}};
        } else if (name == u"source") {
            message.source = reader.readElementText();
        } else if (name == u"translation") {
            // The attribute has to be read first: readElementText moves the reader on to the end
            // tag, which has no attributes.
            message.type = reader.attributes().value(QLatin1String("type")).toString();
            // By default a child element inside the text is an error; this mode joins the
            // children's text instead, as for the numerusform parts of a plural.
            message.translation = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            messages.append(message);
        }
    }
    if (reader.hasError())
        *error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    return messages;
}

// The line break keeps the two parts apart: without it, context "ab" with source "c" and context
// "a" with source "bc" would share one key.
QString key(const QString& context, const QString& source) {
    return context + u'\n' + source;
}

// Both values go into one arg() call, which fills the places in a single pass, so a %1 inside the
// source text is left as it stands.
QString describe(const QString& context, const QString& source) {
    return QStringLiteral("%1 \"%2\"").arg(context, source);
}

// Everything wrong with `translated` (the translation file) for the texts in
// `extracted` (what lupdate found in the sources), one readable line each.
QStringList translation_problems(const QList<TsMessage>& extracted,
                                 const QList<TsMessage>& translated) {
    // Matches {index}, %1 and %L2, but not {} or %n, since a name needs one word character and a
    // number one digit.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\w+\}|%L?\d+)"));
    QStringList problems;
    QHash<QString, TsMessage> by_key;
    for (const TsMessage& m : translated) {
        const QString k = key(m.context, m.source);
        if (by_key.contains(k))
            problems << describe(m.context, m.source) + QStringLiteral(": translated twice");
        // insert() replaces an earlier entry, so the last of several translations is the one
        // checked below; three copies of a text give two "translated twice" lines.
        by_key.insert(k, m);
    }
    QSet<QString> in_sources;
    for (const TsMessage& e : extracted) {
        const QString k = key(e.context, e.source);
        if (in_sources.contains(k))
            continue;
        // The set serves twice: it skips repeats of a text here, and after the loop it tells which
        // translations still have a source.
        in_sources.insert(k);
        const QString where = describe(e.context, e.source);
        const auto found = by_key.constFind(k);
        if (found == by_key.constEnd()) {
            problems << where + QStringLiteral(": no translation");
            continue;
        }
        // Each early exit ends the checks for this text, so an unfinished entry that is also empty
        // yields one line, not two.
        if (!found->type.isEmpty()) {
            problems << where + QStringLiteral(": translation marked %1").arg(found->type);
            continue;
        }
        if (found->translation.trimmed().isEmpty()) {
            problems << where + QStringLiteral(": empty translation");
            continue;
        }
        // Only the source's placeholders are searched for, so {index} renamed to {station} shows
        // up as a dropped {index}; the added name is not reported by itself.
        QRegularExpressionMatchIterator it = placeholder.globalMatch(e.source);
        while (it.hasNext()) {
            const QString p = it.next().captured();
            if (!found->translation.contains(p))
                problems << where + QStringLiteral(": translation \"%1\" drops %2")
                                        .arg(found->translation, p);
        }
    }
    // This second pass goes the other way, from translation to source. Its lines come after those
    // of the first pass, an order the expected lists rely on.
    for (const TsMessage& m : translated)
        if (!in_sources.contains(key(m.context, m.source)))
            problems << describe(m.context, m.source) +
                            QStringLiteral(": translated but no longer in the sources");
    return problems;
}

using Texts = QList<QPair<QString, QString>>; // context, source

QList<TsMessage> as_messages(const Texts& texts) {
    QList<TsMessage> messages;
    for (const auto& [context, source] : texts)
        messages.append({context, source, {}, {}});
    return messages;
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void checker_finds_faults_data() {
        QTest::addColumn<QByteArray>("file_messages"); // of context C
        QTest::addColumn<Texts>("sources");
        QTest::addColumn<QStringList>("problems");
        const QByteArray clear = "<message><source>清除</source>"
                                 "<translation>Clear</translation></message>";
        const QByteArray scanning = "<message><source>正在扫描站点 {index}</source>"
                                    "<translation>%1</translation></message>";
        const Texts c_clear{{"C", "清除"}};
        const Texts c_scanning{{"C", "正在扫描站点 {index}"}};

        QTest::newRow("complete") << clear << c_clear << QStringList{};
        QTest::newRow("placeholder kept")
            << QByteArray(scanning).replace("%1", "Scanning station {index}") << c_scanning
            << QStringList{};
        QTest::newRow("text used twice in the sources")
            << clear << Texts{{"C", "清除"}, {"C", "清除"}} << QStringList{};
        QTest::newRow("missing") << clear << Texts{{"C", "清除"}, {"C", "扫描"}}
                                 << QStringList{QStringLiteral("C \"扫描\": no translation")};
        // Context is part of the key, so the same text under D and C fails in both directions: D
        // lacks a translation and C's has lost its source.
        QTest::newRow("other context")
            << clear << Texts{{"D", "清除"}}
            << QStringList{QStringLiteral("D \"清除\": no translation"),
                           QStringLiteral("C \"清除\": translated but no longer in the sources")};
        for (const char* type : {"unfinished", "vanished", "obsolete"})
            QTest::newRow(type) << QByteArray("<message><source>清除</source><translation type=\"")
                                       .append(type)
                                       .append("\">Clear</translation></message>")
                                << c_clear
                                << QStringList{QStringLiteral("C \"清除\": translation marked %1")
                                                   .arg(QLatin1String(type))};
        QTest::newRow("empty") << QByteArray("<message><source>清除</source>"
                                             "<translation> </translation></message>")
                               << c_clear
                               << QStringList{QStringLiteral("C \"清除\": empty translation")};
        QTest::newRow("placeholder dropped")
            << QByteArray(scanning).replace("%1", "Scanning station") << c_scanning
            << QStringList{QStringLiteral(
                   "C \"正在扫描站点 {index}\": translation \"Scanning station\" drops {index}")};
        QTest::newRow("placeholder renamed")
            << QByteArray(scanning).replace("%1", "Scanning station {station}") << c_scanning
            << QStringList{QStringLiteral("C \"正在扫描站点 {index}\": translation \"Scanning "
                                          "station {station}\" drops {index}")};
        QTest::newRow("translated twice")
            << clear + clear << c_clear
            << QStringList{QStringLiteral("C \"清除\": translated twice")};
    }

    void checker_finds_faults() {
        QFETCH(QByteArray, file_messages);
        QFETCH(Texts, sources);
        QFETCH(QStringList, problems);
        QString error;
        const QList<TsMessage> translated =
            parse_ts("<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS><TS version=\"2.1\">"
                     "<context><name>C</name>" +
                         file_messages + "</context></TS>",
                     &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(translation_problems(as_messages(sources), translated), problems);
    }

    // The extraction goes to a file that does not exist yet in a temporary directory, so its
    // messages come from src/ alone and not from an earlier run.
    void every_source_text_has_a_finished_translation() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString extracted_path = dir.filePath(QStringLiteral("extracted.ts"));
        QProcess lupdate;
        // Error output is merged in so that the failure message below can show it.
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(KVX_LUPDATE),
                      {QStringLiteral("-silent"), QStringLiteral("-locations"),
                       QStringLiteral("none"), QStringLiteral(KVX_SOURCE_DIR "/src"),
                       QStringLiteral("-ts"), extracted_path});
        // The limit is 120 s instead of the default 30 s. The wait also fails when the program
        // could not be started.
        QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
        const QByteArray lupdate_output = lupdate.readAll();
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate_output.constData());

        QFile extracted_file(extracted_path);
        QVERIFY(extracted_file.open(QIODevice::ReadOnly));
        QString error;
        const QList<TsMessage> extracted = parse_ts(extracted_file.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(!extracted.isEmpty(), "lupdate found no translated text in src/");

        const QString ts_path = QStringLiteral(KVX_SOURCE_DIR "/resources/i18n/en_US.ts");
        QFile ts_file(ts_path);
        QVERIFY(ts_file.open(QIODevice::ReadOnly));
        // `error` can be reused: the check above ended the test unless it was still empty.
        const QList<TsMessage> translated = parse_ts(ts_file.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(ts_path + u' ' + error));

        const QStringList problems = translation_problems(extracted, translated);
        // The problem list goes in by the last arg() call, so a %1 quoted from a text is not
        // replaced.
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("%1 problem(s) in %2:\n  %3")
                                .arg(problems.size())
                                .arg(ts_path, problems.join(QStringLiteral("\n  ")))));
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "test_translations.moc"
