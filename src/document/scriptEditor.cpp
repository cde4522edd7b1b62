#include "document/scriptEditor.h"

#include "docframework/Localized.h"

QString scriptEditor::kdontChange() {
    return docframework::localizedConstant("scriptEditor.kdontChange", QStringLiteral("Don't Change"));
}
