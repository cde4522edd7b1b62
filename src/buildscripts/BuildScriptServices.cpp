/*
 * Fills the hooks of the document and shell service objects with lambdas, through which scripts
 * are made, settings imported and the generator widget obtained.
 */
#include "buildscripts/BuildScriptServices.h"

#include "buildscripts/BuildStepScript.h"
#include "buildscripts/OlderSettingsImport.h"
#include "buildscripts/PreBuildScript.h"
#include "buildscripts/simpleScriptGenerator.h"
#include "document/DocumentServices.h"
#include "shell/ShellServices.h"

namespace buildscripts {

void registerServices() {
    auto& s = document::services();
    // The context is fetched anew on each call, not at registration, so a changed preference takes
    // effect.
    s.createXojoScript = [](crateloomDocument& d, QStringList& errors) {
        return createXojoScript(d, currentContext(), errors);
    };
    s.createPreBuildScriptFile = [](crateloomDocument& d, QString& failed) { return createPreBuildScriptFile(d, failed); };
    s.importv2Settings = [](crateloomDocument& d) { oldsettings::importv2Settings(d); };
    shell::services().simpleScriptGenerator = [] { return static_cast<QWidget*>(simpleScriptGenerator::shared()); };
}

} // namespace buildscripts
