#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"

namespace mivra {

class AppDelegate;
class AppKeyboardService;
class LaunchAtStartup;

// Runner's only window: holds the content widget App draws into, owns the engine that runs App, and opens the three
// channels through which App reaches Runner's own code.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // What the channel handlers act on; each must outlive the window. A missing delegate makes every call on
    // "mivra/window_manager" an error. `registerPlugins` puts the plug-ins' native sides on the new engine; without
    // it App's plug-in channels answer "not implemented".
    struct Services {
        AppDelegate* delegate = nullptr;
        AppKeyboardService* keyboard = nullptr;
        LaunchAtStartup* launchAtStartup = nullptr;
        std::function<void(engine::Engine&)> registerPlugins = nullptr;
    };

    // The size a new window opens with.
    static constexpr QSize kDefaultSize{800, 600};

    explicit MainWindow(Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Creates the content widget and the engine, registers the plug-ins, then opens the channels; App is loaded
    // after this.
    void awakeFromNib();

    engine::Engine* engine() const { return m_engine.get(); }
    QWidget* contentView() const { return m_contentView; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void initMethodChannelsMivraKeyEvent(engine::Engine& engine);
    void initMethodChannelLaunchAtStartup(engine::Engine& engine);
    void initMethodChannelMivraWindowManager(engine::Engine& engine);
    void openChannel(engine::Engine& engine, const char* name, engine::MethodCallHandler handler);

    Services m_services;
    QWidget* m_contentView = nullptr;
    std::unique_ptr<engine::Engine> m_engine;
    // Declared after the engine: the channels go first.
    std::vector<std::unique_ptr<engine::MethodChannel>> m_channels;
};

}  // namespace mivra
