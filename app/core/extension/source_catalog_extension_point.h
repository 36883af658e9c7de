/*
 * Passes catalog changes on to registered listeners, one after another in registration order and
 * within the notifying call. A listener that registers another one during a notification makes the
 * walk throw, and those after it are not told.
 */
#pragma once

#include <memory>

#include "core/extension/contribution_list.h"

namespace mivra {

class CatalogItemDto;

class CatalogChangeListener {
public:
    virtual ~CatalogChangeListener() = default;
    // Carries no item, unlike the removal call.
    virtual void onCatalogItemAdded() = 0;
    virtual void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) = 0;
};

class SourceCatalogExtensionPoints {
public:
    void registerCatalogChangeListener(std::shared_ptr<CatalogChangeListener> listener) {
        m_listeners.add(std::move(listener));
    }
    const ContributionList<std::shared_ptr<CatalogChangeListener>>& catalogChangeListeners() const {
        return m_listeners;
    }
    void notifyCatalogItemAdded() const;
    void notifyCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) const;

private:
    ContributionList<std::shared_ptr<CatalogChangeListener>> m_listeners;
};

}  // namespace mivra
