// The plugin's entry: the factory that KIO's thumbnail worker loads from the
// thumbcreator plugin folder, with the metadata that matches our MIME type.
//
// Trying it: install the package (or put the build's plugins folder on
// QT_PLUGIN_PATH before Dolphin starts), and enable "BrindleWick documents" in
// Dolphin's preview settings if the list there was ever saved. Thumbnails are
// cached under ~/.cache/thumbnails; remove them to see a change.

#include <KPluginFactory>

#include "creator.hpp"

K_PLUGIN_CLASS_WITH_JSON(brindlewick_kde::Creator, "brindlewickthumbnail.json")

#include "plugin.moc"
