#pragma once
// The program's own window restoration: it answers which window a stored
// class identifier stands for, so that windows stored without a file come
// back as the right kind. The identifiers compare ignoring letter case; the
// windows come from the makers their subsystems registered (WindowClasses).
#include <QString>

#include "services/TWWindowRestoration.h"

class QWidget;

class CLWindowRestore : public TWWindowRestoration {
public:
    // Restores the stored windows, asking windowByClassIdentifier for those
    // without a file.
    CLWindowRestore();

    // A new editor window without a document, the single preferences window,
    // a new installer tester without a package, or the single code-signing
    // diagnostics window; nullptr for any other identifier. The window is
    // neither shown nor placed here.
    static QWidget* windowByClassIdentifier(const QString& identifier);
};
