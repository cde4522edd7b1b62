#pragma once
// A document's log window in the tests below the report: the log as plain
// text, renewed whenever a document's log changes, in place of the log
// window the program registers at start-up.
namespace testsupport {
// Makes the document's log window a plain one, in the document services the
// caller restores afterwards.
void usePlainLogWindow();
} // namespace testsupport
