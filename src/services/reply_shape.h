#pragma once

#include <QString>

// Why an exchange has no reply to give.
enum class ReplyFault {
    none,       // a reply of the expected shape, nothing after it
    no_reply,   // not a byte within the reply wait
    unreadable, // bytes, but no whole reply line of the expected shape
    ambiguous,  // a reply, then more bytes: it may answer an earlier frame
    refused,    // a reply whose status carries an error code: nothing was done
};

// What a reply must look like to answer a frame. Nodes send no echo of the
// question, so the shape is the one check that a reply belongs to its frame:
// an identification where a number is expected, or a number where a list of
// positions is, answers some other frame.
class ReplyShape {
public:
    enum class Kind {
        acknowledgement, // a command: no value beyond the status field
        decimal,         // field 1 a decimal integer
        list,            // field 1 at least `items` decimals cut at ","
        hex_word,        // field 1 a hexadecimal word
        identification,  // at least 9 fields
        any,             // a frame typed by the user: any reply line
    };

    static ReplyShape acknowledgement() { return ReplyShape(Kind::acknowledgement); }
    static ReplyShape decimal() { return ReplyShape(Kind::decimal); }
    static ReplyShape list(int items) { return ReplyShape(Kind::list, items); }
    static ReplyShape hex_word() { return ReplyShape(Kind::hex_word); }
    static ReplyShape identification() { return ReplyShape(Kind::identification); }
    static ReplyShape any() { return ReplyShape(Kind::any); }

    Kind kind() const { return kind_; }
    // True when `text` (a reply text, not "Error") can answer such a frame.
    bool fits(const QString& text) const;
    // "an acknowledgement", "a decimal number", ... for messages.
    QString describe() const;

private:
    explicit ReplyShape(Kind kind, int items = 0) : kind_(kind), items_(items) {}

    Kind kind_;
    int items_;
};
