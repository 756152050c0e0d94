// Replacing a file without ever destroying it.
//
// A regular file (or one that does not exist yet) is written to a temporary file in the same folder,
// flushed to disc and renamed over the target only once every byte is written; the folder is flushed
// after the rename. On any failure the temporary file is removed and the old file keeps its bytes.
// The new file keeps the old one's permissions and, where we may, its owner, or else its group (when we
// are a member of it); a new file gets 0666 less the umask, as open() creates it (the umask is never
// changed to be read: it is the whole process's, and a file that another thread made meanwhile would
// get the wrong mode).
//
// A target that is a symbolic link is written through the link: the file it names (followed link by
// link, also when that file does not exist yet) is replaced, and the link stays a link.
//
// A target that exists and is not a regular file (a device, a FIFO) is written into in place. By default
// that waits as any writer would (for a FIFO's reader, for a device to take the bytes); with
// DeviceWait::Never a FIFO that no one reads cannot be opened, and a device that stops taking bytes for
// two seconds fails the write, so that an interactive save never hangs on one.
//
// A signal that ends the program during the write (SIGTERM, SIGHUP, SIGINT, SIGQUIT) removes the
// temporary file on its way (see temp_guard.hpp); one that a save killed outright leaves is removed by
// the next save into the same folder.
//
// What opening the file for writing would refuse stays refused: an existing file that we may not write
// is not replaced by the rename, and nothing is created in a folder that we may not write.
//
// A file-size limit never kills the program: SIGXFSZ is ignored while writing, so the limit shows as a
// write error (EFBIG) like any other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kd714 {

enum class WriteResult {
  Ok,            // all bytes written, flushed and in place under the name
  CannotOpen,    // the file could not be opened or created; nothing changed
  CannotWrite,   // writing, flushing, closing or renaming failed; the old file is as it was
  NotConfirmed,  // the new file is in place under the name, but its folder could not be flushed, so the
                 // replacement is not confirmed on disc (a crash may yet bring back the old file)
};

enum class DeviceWait { Block, Never };

// error, when given, gets the system's reason for a result other than Ok (an errno value), 0 for Ok.
WriteResult write_file_safely(const char* path, const std::uint8_t* data, std::size_t size,
                              DeviceWait wait = DeviceWait::Block, int* error = nullptr);

// For tests that interrupt a save half-way: called with the temporary file's name once it exists and
// before its bytes are written. nullptr (the default): none.
void set_before_write_hook(void (*hook)(const char* temp_path));

// Whether something exists under the name (following symbolic links), readable or not.
bool file_exists(const char* path);

}  // namespace kd714
