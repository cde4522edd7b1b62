#pragma once
// Version numbers made from text and compared, the running system's version,
// and durations as short texts.
#include <QString>
#include <cstdint>

namespace Halyard2014 {

// A version of up to three "."-separated numbers; missing parts are 0.
struct TWVersionNumber {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t bug = 0;
};

// Reads the number at the start of each of the first three fields; text
// without a number gives 0 for its part. Never fails.
TWVersionNumber TWVersionNumberMake(const QString& text);
// 1 when self is the later version, -1 when the earlier, 0 when equal.
int32_t compareWith(const TWVersionNumber& self, const TWVersionNumber& other);

enum class timeFormat : int32_t { clock = 0, words = 1 };

// Whole seconds (the fraction dropped) as "h:m:s", "m:s" or a caption in
// the clock form, or in words ("a min", "1.50 hours"); any other format
// gives empty text.
QString asTime(double seconds, timeFormat format);

// The captions of asTime; a language code selects a localisation (empty:
// the user's language), the English text is the fallback.
QString khour(const QString& language = {});
QString khours(const QString& language = {});
QString kminute(const QString& language = {});
QString kminutes(const QString& language = {});
QString ksecond(const QString& language = {});
QString kSeconds(const QString& language = {});
QString klessThanASecond(const QString& language = {});

} // namespace Halyard2014

namespace Halyard2015 {

struct NSOperatingSystemVersion {
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t patchVersion = 0;
};

// The running system's version, asked once per process (a version whose
// major part is 0 is asked again next time). Safe from any thread.
NSOperatingSystemVersion operatingSystemVersion();
// The system's display text of its version; not cached.
QString operatingSystemVersionString();
bool operatingSystemIsAtLeastVersion(int32_t major, int32_t minor, int32_t patch);

} // namespace Halyard2015
