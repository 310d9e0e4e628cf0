// The derived path index beside zqokiv.db (zqokiv.pdx), next to the record
// index zqokiv.idx (kivdbindex.h): for one version of the file, what a read
// without the file lists (kivdbsummary.h) finds there, except the text:
// each record's span, the span of its file list, the hash of every
// installed path with the number of the record that lists it, and where
// the document ends. With it, a transaction that installs or removes a few
// packages reads the file's bytes outside the file lists and this index,
// instead of every byte of the file; its collision check still reads in
// only the records that may list one of its paths.
//
// zqokiv.db stays the one authority. The index names the exact version of
// the file it describes (device, inode, size, modification and change
// times) and is believed only for that version, only whole (it ends with a
// checksum of every byte before it) and only when its numbers hold together
// (spans in order inside the document, file lists inside their records,
// hashes sorted and unique, record numbers in range). It is written by the
// save that made the file, from what that save knew of each record, and
// removed with the record index before any save replaces the file
// (kivdbindex::RemoveIndex), leftovers of killed writers with its
// (kivdbindex::RemoveIndexLeftovers). Any doubt means "no index":
// the caller scans the whole file as before. Deleting it is always safe.
//
// Any thread; the caller holds the package manager's lock.
#pragma once

#include "kiv/kivdbsummary.h"
#include "platform/filesystem.h"

namespace kivdbpaths {

// The records, file lists, paths and end of the version id of the database
// file at databasePath (a path text of the emulated machine) into known
// (its text left empty); false when no current, whole index describes it.
bool Load(const char* databasePath, const zqplat::FileIdentity& id, kivdbsummary::Summary& known);

// Writes the index of version id from known (the text is not used).
// Failures leave no index and are not reported.
void Write(const char* databasePath, const zqplat::FileIdentity& id, const kivdbsummary::Summary& known);

}  // namespace kivdbpaths
