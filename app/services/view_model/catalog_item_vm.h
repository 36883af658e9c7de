#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/config/source_catalog_dto.h"

namespace mivra {

class CatalogItemVm;
class SourceCatalogVm;

// An entry as the log shows it: its JSON, cut after a few hundred characters (a label's text holds its whole subtree,
// and a title or path in catalog.json may be megabytes long).
std::string catalogItemLogText(const std::shared_ptr<CatalogItemDto>& entry);
std::string catalogItemLogText(const CatalogItemDto& entry);

// The view models of the shown entries, one per entry (a file by its path, a label by identity). A member lives
// while it has a listener or a keep-alive link; one read with neither is disposed again at the next turn of the
// event loop.
class CatalogItemsFamily {
public:
    explicit CatalogItemsFamily(SourceCatalogVm& holder) : m_holder(holder) {}
    ~CatalogItemsFamily();

    std::shared_ptr<CatalogItemVm> read(const std::shared_ptr<CatalogItemDto>& entry);
    // Keeps the entry's member alive while the returned link is held.
    std::shared_ptr<void> keepAlive(const std::shared_ptr<CatalogItemDto>& entry);
    bool contains(const std::shared_ptr<CatalogItemDto>& entry) const;
    // Called by a member whose last listener or link went.
    void scheduleDisposalCheck(const std::string& key);

    static std::string keyOf(const CatalogItemDto& entry);

private:
    void disposeIfUnused(const std::string& key);

    SourceCatalogVm& m_holder;
    std::map<std::string, std::shared_ptr<CatalogItemVm>> m_members;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The view model of one catalog entry. Equal to another whose entry is equal; notifies only while it has
// listeners and is not disposed. Its changes of the catalog go through the holder.
class CatalogItemVm {
public:
    CatalogItemVm(std::shared_ptr<CatalogItemDto> entry, SourceCatalogVm& holder);
    virtual ~CatalogItemVm() = default;

    // A label's or a file entry's view model; any other entry is an invalid argument "Unsupported Catalog Item ..".
    static std::shared_ptr<CatalogItemVm> createCatalogItemVm(const std::shared_ptr<CatalogItemDto>& entry,
                                                              SourceCatalogVm& holder);

    const std::shared_ptr<CatalogItemDto>& catalogItemDto() const { return m_entry; }
    bool isEditing() const { return m_isEditing; }
    bool isDisposed() const { return m_isDisposed; }
    bool operator==(const CatalogItemVm& other) const { return m_entry->equals(*other.m_entry); }
    size_t hash() const { return m_entry->hash(); }

    // Adds a file entry under this entry; FileAlreadyExistsException for a catalogued path, with nothing changed.
    void addChild(const std::shared_ptr<FileCatalogItemDto>& entry);
    // Removes this entry (and its subtree) from the catalog.
    void remove();
    void modify();
    void save();
    void cancelEditingOrCreation();
    void setExpanded(bool expanded);
    void notifyListeners();
    void dispose();

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    bool hasListeners() const { return !m_listeners.empty(); }
    // Keep-alive links taken on this member (by the family).
    int& links() { return m_links; }

protected:
    SourceCatalogVm& m_holder;

private:
    std::shared_ptr<CatalogItemDto> m_entry;
    bool m_isDisposed = false;
    bool m_isEditing = false;
    std::map<int, std::function<void()>> m_listeners;
    int m_lastListenerId = 0;
    int m_links = 0;
};

class FileCatalogItemVm : public CatalogItemVm {
public:
    using CatalogItemVm::CatalogItemVm;
    // The base name of the path, computed once.
    const QString& fileName();
    void notify();
    void setLoadingTokens(bool isLoading, bool skipNotify = false);

private:
    std::optional<QString> m_fileName;
};

class LabelCatalogItemVm : public CatalogItemVm {
public:
    using CatalogItemVm::CatalogItemVm;
};

}  // namespace mivra
