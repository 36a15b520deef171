#pragma once

// What the program keeps on disk (folders named after contacts' addresses,
// ledgers, sealed files, the log) is the user's alone, whatever umask the
// program was started with.
namespace runner::platform {

// Every file and folder created from now on is readable by its owner only
// (0600 and 0700 where the creator asks for 0666 and 0777). Called first in
// main, before anything is written.
void keepCreatedFilesPrivate() noexcept;

} // namespace runner::platform
