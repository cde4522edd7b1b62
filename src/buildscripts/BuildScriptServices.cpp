#include "buildscripts/BuildScriptServices.h"

#include "buildscripts/BuildStepScript.h"
#include "buildscripts/OlderSettingsImport.h"
#include "buildscripts/PreBuildScript.h"
#include "document/DocumentServices.h"

namespace buildscripts {

void registerServices() {
    auto& s = document::services();
    s.createXojoScript = [](crateloomDocument& d, QStringList& errors) {
        return createXojoScript(d, currentContext(), errors);
    };
    s.createPreBuildScriptFile = [](crateloomDocument& d, QString& failed) { return createPreBuildScriptFile(d, failed); };
    s.importv2Settings = [](crateloomDocument& d) { oldsettings::importv2Settings(d); };
}

} // namespace buildscripts
