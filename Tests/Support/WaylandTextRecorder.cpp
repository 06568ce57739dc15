#include "Tests/Support/WaylandTextRecorder.h"

#include "Tests/Support/Eventually.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/MutterSandbox.h"

#include <sstream>

namespace testsupport {

namespace {

constexpr const char* kScript = R"(import os, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
folder = sys.argv[1]
keys = open(os.path.join(folder, 'recorder.keys'), 'a', buffering=1)
def changed(buffer):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(os.path.join(folder, 'recorder.tmp'), 'w', encoding='utf-8') as out:
        out.write(text)
    os.replace(os.path.join(folder, 'recorder.tmp'), os.path.join(folder, 'recorder.text'))
def key(widget, event, kind):
    keys.write('%s %s %d\n' % (kind, Gdk.keyval_name(event.keyval), int(event.state) & 0xff))
    return False
def focused(widget, event):
    keys.write('focus\n')
    return False
window = Gtk.Window(title='recorder')
window.set_default_size(800, 600)
view = Gtk.TextView()
view.get_buffer().connect('changed', changed)
window.add(view)
window.connect('key-press-event', key, 'press')
window.connect('key-release-event', key, 'release')
window.connect('focus-in-event', focused)
window.connect('destroy', Gtk.main_quit)
window.show_all()
view.grab_focus()
Gtk.main()
)";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

} // namespace

std::unique_ptr<WaylandTextRecorder> WaylandTextRecorder::start(const MutterSandbox& desktop) {
    std::unique_ptr<WaylandTextRecorder> recorder(new WaylandTextRecorder());
    recorder->folder_ = desktop.folder();
    writeFile(recorder->folder_ / "recorder.py", kScript);
    recorder->process_ = desktop.launch({"env", "NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "/usr/bin/python3",
                                         (recorder->folder_ / "recorder.py").string(), recorder->folder_.string()},
                                        "recorder.out");
    if (!recorder->process_) return nullptr;
    const bool focused = eventually([&] {
        return !recorder->process_->running() || readFile(recorder->folder_ / "recorder.keys").find("focus") != std::string::npos;
    }, std::chrono::seconds(20));
    if (!focused || !recorder->process_->running()) return nullptr;
    return recorder;
}

std::string WaylandTextRecorder::text() const { return readFile(folder_ / "recorder.text"); }

std::vector<std::string> WaylandTextRecorder::keys() const {
    std::vector<std::string> keys;
    for (auto& line : lines(readFile(folder_ / "recorder.keys")))
        if (line != "focus") keys.push_back(line);
    return keys;
}

std::string WaylandTextRecorder::output() const { return readFile(folder_ / "recorder.out"); }

} // namespace testsupport
