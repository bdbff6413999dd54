// Making written bytes and directory entries durable. Internal to sys.
#pragma once

namespace folvane {

// Makes fd's bytes durable: true when they are, or when the file system has
// no sync at all (which is no write failure); false with errno set.
bool sync_data(int fd);

// Makes the directory entry of a rename durable; errors are of no consequence.
void sync_dir(int dir);

} // namespace folvane
