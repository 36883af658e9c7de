// The entries' view models and the family that keeps one per shown entry; what they change in the catalog goes
// through the holder.
#include "services/view_model/catalog_item_vm.h"

#include <QFileInfo>
#include <QTimer>
#include <sstream>

#include "services/view_model/catalog_tree.h"
#include "services/view_model/source_catalog_vm.h"

namespace mivra {

namespace {

// Creates entry view models on demand, shares them through a keyed map and drops them once nobody
// uses them. A view model forwards catalog changes to the holder and tells its own listeners about
// them. Losing the last listener or link only schedules a check on the event loop, and that check
// decides whether the member goes. Timers and links hold a weak reference to the family's alive
// flag, so they do nothing to a family that has been destroyed.
Logger& log() {
    return sourceCatalogLog();
}

std::string className(const CatalogItemDto& entry) {
    return catalogItemClassName(entry);
}

std::string text(const std::shared_ptr<CatalogItemDto>& entry) {
    return catalogItemLogText(entry);
}

}  // namespace

std::string catalogItemLogText(const std::shared_ptr<CatalogItemDto>& entry) {
    return entry ? catalogItemLogText(*entry) : "null";
}

std::string catalogItemLogText(const CatalogItemDto& entry) {
    constexpr size_t kMaxBytes = 300;
    std::string text = entry.toString();
    if (text.size() <= kMaxBytes) return text;
    // For a three-byte character at bytes 298 to 300, text[300] is a continuation byte; the loop
    // steps back to 298 and the character is dropped whole.
    size_t cut = kMaxBytes;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

// ---- family ----

CatalogItemsFamily::~CatalogItemsFamily() {
    *m_alive = false;
    // Others may still hold these members. Once disposed, they skip notifications, and removing
    // their last listener no longer reaches for the family.
    for (auto& [key, member] : m_members) member->dispose();
}

// Two file entry objects with the same path share a key. Other entries are keyed by address, which
// cannot be reused while the key is in the map because the member owns its entry.
std::string CatalogItemsFamily::keyOf(const CatalogItemDto& entry) {
    if (entry.type == CatalogItemTypeDto::file)
        return "f:" + static_cast<const FileCatalogItemDto&>(entry).path.toStdString();
    std::ostringstream out;
    out << "i:" << static_cast<const void*>(&entry);
    return out.str();
}

std::shared_ptr<CatalogItemVm> CatalogItemsFamily::read(const std::shared_ptr<CatalogItemDto>& entry) {
    const std::string key = keyOf(*entry);
    auto it = m_members.find(key);
    // For a file this may be a member built from an earlier entry object with the same path; it
    // keeps that earlier object.
    if (it != m_members.end()) return it->second;
    log().finer("returning new createCatalogItemVm");
    auto member = CatalogItemVm::createCatalogItemVm(entry, m_holder);
    m_members.emplace(key, member);
    // The new member has no listener or link yet, so the caller must add one before the event loop
    // runs this check, or hold the pointer to a member that gets disposed.
    scheduleDisposalCheck(key);
    return member;
}

std::shared_ptr<void> CatalogItemsFamily::keepAlive(const std::shared_ptr<CatalogItemDto>& entry) {
    std::shared_ptr<CatalogItemVm> member = read(entry);
    ++member->links();
    std::weak_ptr<bool> alive = m_alive;
    const std::string key = keyOf(*entry);
    // A shared_ptr runs its deleter even for a null pointer, so this acts once, when the last copy
    // of the link goes. Capturing the member keeps the link count valid even if the family is
    // destroyed first.
    return std::shared_ptr<void>(nullptr, [this, alive, member, key](void*) {
        --member->links();
        if (alive.lock()) scheduleDisposalCheck(key);
    });
}

bool CatalogItemsFamily::contains(const std::shared_ptr<CatalogItemDto>& entry) const {
    return m_members.count(keyOf(*entry)) > 0;
}

void CatalogItemsFamily::scheduleDisposalCheck(const std::string& key) {
    std::weak_ptr<bool> alive = m_alive;
    // Deferring the check lets a listener be removed and another added in the same turn without
    // losing the member and its editing state.
    QTimer::singleShot(0, [this, alive, key] {
        if (alive.lock()) disposeIfUnused(key);
    });
}

void CatalogItemsFamily::disposeIfUnused(const std::string& key) {
    auto it = m_members.find(key);
    // Several checks can be queued for one key; an earlier one may already have removed the
    // member.
    if (it == m_members.end()) return;
    CatalogItemVm& member = *it->second;
    if (member.hasListeners() || member.links() > 0) return;
    log().fine([&] {
        return "Disposing CatalogItemVm for id: " + std::to_string(member.hash()) + ", " +
               className(*member.catalogItemDto());
    });
    // The map may hold the last reference, so this copy keeps the member alive past the erase
    // until dispose() has run.
    std::shared_ptr<CatalogItemVm> keep = it->second;
    m_members.erase(it);
    keep->dispose();
}

// ---- entry view models ----

CatalogItemVm::CatalogItemVm(std::shared_ptr<CatalogItemDto> entry, SourceCatalogVm& holder)
    : m_holder(holder), m_entry(std::move(entry)) {}

std::shared_ptr<CatalogItemVm> CatalogItemVm::createCatalogItemVm(const std::shared_ptr<CatalogItemDto>& entry,
                                                                  SourceCatalogVm& holder) {
    switch (entry->type) {
        case CatalogItemTypeDto::label:
            return std::make_shared<LabelCatalogItemVm>(entry, holder);
        case CatalogItemTypeDto::file:
            return std::make_shared<FileCatalogItemVm>(entry, holder);
        // Folder entries end up here too. read() calls this before storing anything, so the
        // exception leaves the family unchanged.
        default:
            throw std::invalid_argument("Unsupported Catalog Item " + className(*entry));
    }
}

void CatalogItemVm::addChild(const std::shared_ptr<FileCatalogItemDto>& entry) {
    m_holder.addChild(*this, entry);
}

void CatalogItemVm::remove() {
    m_holder.remove(m_entry);
}

void CatalogItemVm::modify() {
    log().fine("modify()");
    // The title of an entry of an unknown kind is not its own: it is never written.
    if (dynamic_cast<const UnknownCatalogItemDto*>(m_entry.get())) return;
    m_isEditing = true;
    notifyListeners();
}

void CatalogItemVm::save() {
    m_holder.writeConfig();
    m_isEditing = false;
    notifyListeners();
}

void CatalogItemVm::cancelEditingOrCreation() {
    log().finer("cancelEditingOrCreation()");
    if (!m_isEditing) return;
    // Cleared before the holder is called, so a nested cancel returns at the check above.
    m_isEditing = false;
    m_holder.cancelCreatingElementIfExists();
    notifyListeners();
}

void CatalogItemVm::setExpanded(bool expanded) {
    m_entry->exp = expanded;
    notifyListeners();
    m_holder.writeConfig();
}

void CatalogItemVm::notifyListeners() {
    if (m_listeners.empty()) {
        log().fine([&] { return " CatalogItemVm.notifyListeners() " + std::to_string(hash()) + " has no listeners"; });
        return;
    }
    if (m_isDisposed) {
        log().fine([&] { return " CatalogItemVm.notifyListeners() " + text(m_entry) + " is already disposed() "; });
        return;
    }
    log().finer([&] { return " CatalogItemVm.notifyListeners() " + text(m_entry); });
    // Listeners may add or remove listeners while they run, which would invalidate an iteration
    // over the member map. One added during the round is first called in the next.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) listener();
}

void CatalogItemVm::dispose() {
    m_isDisposed = true;
}

int CatalogItemVm::addListener(std::function<void()> listener) {
    // Ids count up from 1 and are not reused, so the map order is the order of registration and a
    // stale id cannot remove a newer listener.
    m_listeners.emplace(++m_lastListenerId, std::move(listener));
    return m_lastListenerId;
}

void CatalogItemVm::removeListener(int id) {
    m_listeners.erase(id);
    if (m_listeners.empty() && !m_isDisposed)
        m_holder.catalogItemsFamily().scheduleDisposalCheck(CatalogItemsFamily::keyOf(*m_entry));
}

const QString& FileCatalogItemVm::fileName() {
    if (!m_fileName) m_fileName = QFileInfo(static_cast<const FileCatalogItemDto&>(*catalogItemDto()).path).fileName();
    return *m_fileName;
}

void FileCatalogItemVm::notify() {
    if (isDisposed()) {
        log().fine([&] {
            return "FileCatalogItemVm.notify() " + std::to_string(hash()) + " isDisposed. notifyingListeners skipped";
        });
        return;
    }
    notifyListeners();
}

void FileCatalogItemVm::setLoadingTokens(bool isLoading, bool skipNotify) {
    log().fine([&] {
        return std::string("setLoadingTokens() isLoading=") + (isLoading ? "true" : "false") +
               " skipNotify=" + (skipNotify ? "true" : "false");
    });
    if (!skipNotify) notify();
}

}  // namespace mivra
