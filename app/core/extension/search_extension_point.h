/*
 * Lets extensions hear which search record was selected and see the latest search term, through
 * listeners kept in registration order.
 */
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/extension/contribution_list.h"

namespace mivra {

struct SearchRecord;

class SearchListener {
public:
    virtual ~SearchListener() = default;
    // Written by the search panel after each debounced search.
    std::optional<QString> searchTerm;
    virtual void onSearchItemSelected(const SearchRecord& record) = 0;
};

class SearchExtensionPoint {
public:
    // Shares ownership of the listener; one registered twice stays in the list twice and is
    // visited twice.
    void registerSearchListener(std::shared_ptr<SearchListener> listener) { m_listeners.add(std::move(listener)); }
    const ContributionList<std::shared_ptr<SearchListener>>& searchListeners() const { return m_listeners; }

private:
    ContributionList<std::shared_ptr<SearchListener>> m_listeners;
};

}  // namespace mivra
