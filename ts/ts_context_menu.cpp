/*
 * Builds the client's plugin menu. Components register items, and each item gets the next id
 * counting from 0 and a text translated in the "context_menu" context. onInitMenus then hands the
 * malloc'd items and the optional plugin icon to the client and emits MenusInitialized. After that
 * hand-over, registration and icon changes are refused, so components must register during
 * initialisation.
 */
#include "ts/ts_context_menu.h"

#include <cstdlib>
#include <cstring>

#include "ts/translator.h"
#include "ts/ts_interfaces.h"
#include "ts/ts_helpers.h"

namespace {

// Copies text as UTF-8, cut at a character boundary to fit the 128-byte field with its terminator.
void copyUtf8(char* field, const QString& text) {
    // Zero-filling first leaves the byte after a prefix of at most 127 bytes as the terminator.
    const QByteArray utf8 = TSHelpers::Utf8Prefix(text, PLUGIN_MENU_BUFSZ - 1);
    std::memset(field, 0, PLUGIN_MENU_BUFSZ);
    std::memcpy(field, utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

TSContextMenu::TSContextMenu(QObject* parent) : QObject(parent) {}

TSContextMenu::~TSContextMenu() {
    // Items never handed over are still ours.
    for (PluginMenuItem* item : m_items) std::free(item);
}

int TSContextMenu::RegisterMenuItem(PluginMenuType type, const QString& text, const QString& icon) {
    if (m_menusInitialized) return -1;

    QString translated;
    if (auto* root = qobject_cast<PluginRootInterface*>(parent()))
        translated = root->translator()->translate("context_menu", text.toUtf8().constData(), nullptr, -1);

    // Allocated with malloc because the item goes to the client in onInitMenus; until then the
    // destructor frees it.
    auto* item = static_cast<PluginMenuItem*>(std::malloc(sizeof(PluginMenuItem)));
    if (!item) return -1;
    item->type = type;
    item->id = m_registered++;
    copyUtf8(item->text, translated.isEmpty() ? text : translated);
    copyUtf8(item->icon, icon);
    m_items.append(item);
    return item->id;
}

bool TSContextMenu::SetPluginIcon(const QString& icon) {
    if (m_menusInitialized) return false;
    m_pluginIcon = icon;
    return true;
}

void TSContextMenu::onInitMenus(PluginMenuItem*** menuItems, char** menuIcon) {
    m_menusInitialized = true;

    // One slot more than the items for the terminating null. If allocation fails, the client gets
    // a null array and the items stay in m_items for the destructor.
    auto** array = static_cast<PluginMenuItem**>(std::malloc(sizeof(PluginMenuItem*) * (m_items.size() + 1)));
    if (array) {
        for (int i = 0; i < m_items.size(); ++i) array[i] = m_items[i];
        array[m_items.size()] = nullptr;
        m_items.clear();
    }
    *menuItems = array;

    if (!m_pluginIcon.isEmpty()) {
        if (auto* icon = static_cast<char*>(std::malloc(PLUGIN_MENU_BUFSZ))) {
            copyUtf8(icon, m_pluginIcon);
            *menuIcon = icon;
        }
    }
    emit MenusInitialized();
}
