#pragma once
// Holds one security-scoped access to a file or folder for as long as the
// token lives: the access ends when the token goes.
#include <QString>
#include <memory>

#include "macos/Runtime.h"

class SSBToken {
public:
    // Retains the URL (a nil URL is kept as nil); accessGained is the answer
    // that startAccessingSecurityScopedResource gave for it.
    SSBToken(macos::id url, const QString& methodName, bool accessGained);
    ~SSBToken();
    SSBToken(const SSBToken&) = delete;
    SSBToken& operator=(const SSBToken&) = delete;

    macos::id URLRef = nullptr; // one reference owned by the token
    bool accessGained = false;
    QString methodName;         // the caller's name, for its diagnostics
};

using SSBTokenRef = std::shared_ptr<SSBToken>;
