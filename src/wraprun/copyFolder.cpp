#include "wraprun/copyFolder.h"

#include "wraprun/StepTools.h"

#include <algorithm>

#include "services/ShellProcess.h"

namespace wraprun {

QStringList dittoArguments(archBits removed) {
    QStringList arguments{QStringLiteral("--norsrc"), QStringLiteral("--noacl"), QStringLiteral("--noqtn"),
                          QStringLiteral("--noextattr")};
    if (removed.hasNoValue())
        return arguments;
    // ditto keeps the slices it is told to keep: name every architecture but
    // the removed ones, the variants of a family with it.
    const std::pair<qint32, const char*> names[] = {
        {archBits::kIntel32, "i386"},   {archBits::kIntel64, "x86_64"}, {archBits::kIntel64, "x86_64h"},
        {archBits::kArm64, "arm64"},    {archBits::kArm64, "arm64e"},   {archBits::kPowerPC, "ppc"},
        {archBits::kPowerPC64, "ppc64"},
    };
    for (const auto& [bit, name] : names)
        if (!(removed.integerValue & bit))
            arguments << QStringLiteral("--arch") << QLatin1String(name);
    return arguments;
}

namespace {
// The log shows each option with its value as one entry, as it always has.
QString argumentsForLog(const QStringList& arguments) {
    QStringList entries;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--arch") && i + 1 < arguments.size()) {
            entries.append(arguments.at(i) + QLatin1Char(' ') + arguments.at(i + 1));
            ++i;
        } else {
            entries.append(arguments.at(i));
        }
    }
    return entries.join(QStringLiteral(", "));
}

fw::Expected<void> copyWithDitto(RunContext& run, const fw::FileRef& source, const QString& destination,
                                 const QString& invalid, const QString& missing) {
    if (!source)
        return fw::failure(invalid);
    if (!source->exists())
        return fw::failure(missing);
    QStringList arguments = dittoArguments(run.removedArchitectures);
    run.addLogMessage(QStringLiteral("copyArguments: ") + argumentsForLog(arguments));
    arguments << source->nativePath() << destination;
    // The running step follows the bytes the copy reports.
    const ShellProcess::ProgressScope progress([&run](quint64 done, quint64 total) {
        if (run.stepFraction && total > 0)
            run.stepFraction(double(std::min(done, total)) / double(total));
    });
    const ToolRun ditto = runTool(QStringLiteral("/usr/bin/ditto"), arguments);
    run.addLogMessage(QStringLiteral("result: ") + ditto.output);
    // The exit code decides; what a successful copy printed is still worth a look.
    if (ditto.exitCode != 0)
        return fw::failure(ditto.output);
    if (!ditto.output.isEmpty())
        run.addMessage(RunContext::kPotentialIssue, ditto.output.trimmed());
    return {};
}
} // namespace

fw::Expected<void> copyFolder(RunContext& run, const fw::FileRef& source, const fw::FileRef& destinationFolder) {
    return copyWithDitto(run, source,
                         source ? destinationFolder->nativePath() + QLatin1Char('/') + source->name() : QString(),
                         QStringLiteral("Folder is invalid"), QStringLiteral("Folder is missing"));
}

fw::Expected<void> copyItem(RunContext& run, const fw::FileRef& source, const fw::FileRef& destination) {
    return copyWithDitto(run, source, destination->nativePath(), QStringLiteral("source is invalid"),
                         QStringLiteral("source is missing"));
}

} // namespace wraprun
