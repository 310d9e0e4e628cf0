// What a path names, looked at without following a symbolic link at its
// last component: the tree walks and the upgrade rules treat a link as an
// entry of its own, never as the directory or file it points to.
#pragma once

#include "foundation/ccpath.h"
#include "platform/filesystem.h"

namespace setup_nodes {

// The file type bits of the path's node, 0 when nothing is there. Trailing
// separators are dropped first: the host would follow a link before them.
inline uint32_t NodeType(const CCPath& path) {
    CCString text(path.FullPath());
    CCPath::StripSeparators(text);
    zqplat::FileStatus status;
    if (text.Length() == 0 || zqplat::StatPath(text.GetString(), status, false) != 0) {
        return 0;
    }
    return status.mode & zqplat::kFileTypeMask;
}

inline bool IsRealDirectory(const CCPath& path) { return NodeType(path) == zqplat::kFileTypeDirectory; }
inline bool IsLink(const CCPath& path) { return NodeType(path) == zqplat::kFileTypeLink; }
inline bool NodeExists(const CCPath& path) { return NodeType(path) != 0; }

}  // namespace setup_nodes
