#pragma once

#include "model/kvx208param.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A node's parameters as a JSON document: the backup "kvx208ctl params --json"
// writes and "write-params" reads; its field list and diff serve the
// read-back comparison. {"motor_params": [{"motor_number": 1, ...}, ...]} with an optional
// "global_param" object; a file of controller settings alone is {"global_param": {...}}.
// Every value is a whole number.
class ParamDocument {
public:
    // A parameter file is small; anything larger is not one (and a link to a
    // device must not be read until memory runs out).
    static constexpr qint64 max_file_bytes = 1024 * 1024;

    QList<MotorParam> motor_params;
    std::optional<GlobalParam> global_param;
    // The axes were read from a node: only the fields a node reports are
    // written, never a 0 standing for a value that was not read (retry count,
    // motor enable, input mode, encoder fields of axes 3 to 5).
    bool read_from_node = false;
    // Per axis, the optional fields a file did not give; they read as 0 but
    // stand for nothing, so a comparison leaves them out.
    QMap<qint64, QStringList> absent_fields;

    // Indented JSON; "global_param" only when there is one.
    QByteArray to_json() const;
    // True when reading a node's parameters gives `name` for axis `axis`.
    static bool reported(qint64 axis, const QString& name);

    // Checks the whole document; throws FileFormatError naming `source`,
    // the line (and column, for a JSON syntax error) and the offending entry.
    // Refused: a key given twice in one object, a key that is no field (with
    // the nearest known one), a missing field, an empty axis list, more than
    // one entry per axis 1 to 5, and a value the motor page's field for it
    // does not offer (value_checks::motor_param_check, global_param_check).
    static ParamDocument from_json(const QByteArray& bytes, const QString& source);
    // Reads a regular file of at most max_file_bytes; throws FileFormatError.
    static ParamDocument read_file(const QString& path);

    // The axis fields a parameter frame carries, in frame order, and the
    // encoder fields of axes 1 and 2.
    static const QStringList& written_fields();
    static const QStringList& encoder_fields();
    static const QStringList& all_fields();
    // A field of `p` by its JSON name; nothing for an unknown name.
    static std::optional<qint64> field(const MotorParam& p, const QString& name);

    // One line per difference in `fields` between `expected` and `found`,
    // matched by axis number: "axis 2 max_speed: 900 expected, 1000 found",
    // or "axis 5: not reported" when `found` lacks the axis. Empty when equal.
    static QStringList diff(const QList<MotorParam>& expected, const QList<MotorParam>& found,
                            const QStringList& fields);

    // One difference: a field of an axis, or (`field` empty) a whole axis
    // that one side lacks; that side is then nothing.
    struct Difference {
        qint64 axis = 0;
        QString field;
        std::optional<qint64> expected;
        std::optional<qint64> found;
    };
    // What diff() describes, one record per line.
    static QList<Difference> differences(const QList<MotorParam>& expected,
                                         const QList<MotorParam>& found, const QStringList& fields);
    // A file against a node's read, both ways: every field the node reports
    // of each axis, and the axes only one side has. Retry counts, motor
    // enable and input mode are not reported, so they are not compared;
    // neither are the fields `file_absent` lists for an axis.
    static QList<Difference> node_differences(const QList<MotorParam>& file,
                                              const QList<MotorParam>& node,
                                              const QMap<qint64, QStringList>& file_absent = {});

    // Writes to_json() to `path` whole or not at all. An existing path must be
    // a regular file (a link to one is fine): an atomic save replaces what it
    // writes to, and a device or pipe must not be replaced. Throws
    // FileFormatError naming the path.
    void save(const QString& path) const;
};
