#ifndef ORQ_VERSIONCONSTANTS_H
#define ORQ_VERSIONCONSTANTS_H

#include <QString>

// The tool's own version. The text form keeps its trailing point; versions
// are compared as integers, field by field.
inline const QString TOOL_VERSION_TEXT = QStringLiteral("6.2.1.");
// the product name the version command shows before it
inline const QString TOOL_PRODUCT_NAME = QStringLiteral("Integrated Orq Tools");
inline constexpr int TOOL_VERSION_MAJOR = 6;
inline constexpr int TOOL_VERSION_MINOR = 2;
inline constexpr int TOOL_VERSION_PATCH = 1;

// version of the agent's message registry, the middle part of every message id
inline const QString MESSAGE_REGISTRY_VERSION = QStringLiteral("6.2.1");

#endif  // ORQ_VERSIONCONSTANTS_H
