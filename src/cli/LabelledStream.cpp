#include "cli/LabelledStream.h"

#ifdef __GLIBC__
#include <cerrno>
#include <unistd.h>
#endif

namespace tavro {

#ifdef __GLIBC__

namespace {

struct Labelled {
    std::string head;
    bool lineStart = true;
};

// The stream's buffer comes here at each flush; the writers flush after each
// line, and one write(2) of a line is not torn by another thread's.
ssize_t WriteLabelled(void* cookie, const char* data, size_t size)
{
    auto& labelled = *static_cast<Labelled*>(cookie);
    std::string text;
    text.reserve(size + labelled.head.size());
    for (size_t i = 0; i < size; ++i) {
        if (labelled.lineStart)
            text += labelled.head;
        text.push_back(data[i]);
        labelled.lineStart = data[i] == '\n';
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -1;
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(size);
}

int CloseLabelled(void* cookie)
{
    delete static_cast<Labelled*>(cookie);
    return 0;
}

} // namespace

std::FILE* OpenLabelledStream(const std::string& label)
{
    auto* labelled = new Labelled{label + "  "};
    cookie_io_functions_t functions{};
    functions.write = WriteLabelled;
    functions.close = CloseLabelled;
    std::FILE* file = ::fopencookie(labelled, "w", functions);
    if (!file) {
        delete labelled;
        return nullptr;
    }
    // Whole lines: a flush, not a full buffer, decides where a write ends.
    std::setvbuf(file, nullptr, _IOFBF, 16384);
    return file;
}

#else

std::FILE* OpenLabelledStream(const std::string&) { return nullptr; }

#endif

} // namespace tavro
