#pragma once
// The OLE drop target behind the drag-and-drop plug-in: it accepts dragged files and hands their paths,
// in UTF-8, to `deliver`.

#include <windows.h>

#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

namespace corvantis::host {

using DeliverDroppedFiles = std::function<void(const std::vector<std::string>& paths)>;

// A new target holding one reference.
IDropTarget* createFileDropTarget(DeliverDroppedFiles deliver);

// The files in a drag's data; a path that does not convert to UTF-8 is left out rather than garbled.
std::vector<std::string> droppedPaths(IDataObject* data);

}  // namespace corvantis::host
