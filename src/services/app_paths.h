#pragma once

#include <QString>

// Where the programs find their read-only data and keep their state, wherever
// the user starts them from: the working folder is the user's, for relative
// paths given on the command line and in dialogs.
// - Data (config, i18n, icons): "resources" beside the executable in a build
//   tree; else <prefix>/share/kvx208 for a program installed in <prefix>/bin.
// - State (app.log, the communication log's file): $XDG_STATE_HOME/kvx208,
//   by default ~/.local/state/kvx208.
class AppPaths {
public:
    static QString data_dir();
    // `relative` inside the data folder, e.g. "icons/logo.png".
    static QString data_file(const QString& relative);
    // Another data folder from now on (tests; empty: the usual one again).
    static void set_data_dir(const QString& dir);

    // The state folder; it may not exist yet.
    static QString state_dir();
    // Creates the state folder if needed; false (with the reason) when it cannot.
    static bool make_state_dir(QString* error);

    // The folder of the running executable.
    static QString executable_dir();

    // The folder a file dialog proposes: the one last used while it still
    // exists, else the home folder. Never one that does not exist, such as a
    // Documents folder the user never had: accepting the proposal would save
    // nothing.
    static QString proposed_folder(const QString& last_used);
};
