#ifndef ORQ_CSTAGINGLAYOUT_H
#define ORQ_CSTAGINGLAYOUT_H

#include <QList>
#include <QString>
#include <QStringList>

// The staging directory's layout for the whole system: which files of the
// image's package directory go where, so that the update manager later runs
// from the staging directory alone. Paths are relative to the package
// directory (source) and the staging directory (destination); an empty path
// is the directory itself. A name filter list takes a file when any of its
// "*" patterns matches, and every file when it is empty.
class CStagingLayout {
public:
    // the directory names, the same in the image and in the staging directory
    static inline const QString EXECUTABLE_DIR = QStringLiteral("x64");
    static inline const QString REST_TOOL_DIR = QStringLiteral("x64/rest");
    static inline const QString CHANNEL_DRIVER_DIR = QStringLiteral("x64/plnkdriver");
    static inline const QString ASSETS_DIR = QStringLiteral("assets");
    static inline const QString SIGNATURE_DIR = QStringLiteral("assets/signature");
    static inline const QString DATABASE_DIR = QStringLiteral("db");
    // the update manager's baseline database (older managers only)
    static inline const QString BASELINE_DATABASE = QStringLiteral("db/BaselineDB.pdb");
    // the English message catalogue: in assets on the image, at the top of
    // the staging directory (the status report reads it there)
    static inline const QString MESSAGE_CATALOGUE = QStringLiteral("ZAMRegistryEN.json");
    static inline const QString MESSAGE_CATALOGUE_SOURCE =
        QStringLiteral("assets/ZAMRegistryEN.json");
    // the update manager's translation catalogues, one per language (cn, en,
    // ja): their names are the manager's, so they are taken by suffix
    static inline const QStringList TRANSLATION_CATALOGUE_FILTERS = {
        QStringLiteral("*_cn.qm"), QStringLiteral("*_en.qm"), QStringLiteral("*_ja.qm")};
    // the entries the component copy adds at the top level
    static inline const QString BUNDLE_XML_FILTER = QStringLiteral("bp*.xml");
    static inline const QString COMPONENT_SIGNATURE_EXTENSION = QStringLiteral(".vexmark");
    static inline const QString COMPONENT_CONFIG_SUFFIX = QStringLiteral("_conf");

    // the file lists the run hands to the update manager's copy
    static QStringList managerFiles(bool zamVersion8);
    // empty for older managers: nothing of x64/rest is copied
    static QStringList restToolFiles(bool zamVersion8);
    // copied only after the copied manager passed its checks
    static QStringList remainingFiles();
    // the manager's hash lists and their signatures, read from the top level
    static QStringList signatureFiles();

    // One directory copy of the update manager's part of the layout.
    enum class Entry {
        ManagerFiles,        // the manager files, top level
        ManagerExecutables,  // x64 with the manager files
        ManagerSignatures,   // the signature files, top level
        RestTool,            // x64/rest and its tree (version 8 and later)
        RemainingFiles,      // the remaining files, top level
        ChannelDriver,       // x64/plnkdriver and its tree (version 8 and later)
    };
    struct Copy {
        Entry entry;
        QString source;
        QString destination;
        bool recursive;
        bool addOwnerExecute;
        // copied under the staging budget (stopped when it is spent)
        bool withinBudget;
        bool version8Only;
    };
    static const Copy& copyOf(Entry entry);
    // whether the entry is copied for a manager of this generation
    static bool appliesTo(Entry entry, bool zamVersion8) {
        return zamVersion8 || !copyOf(entry).version8Only;
    }
};

#endif  // ORQ_CSTAGINGLAYOUT_H
