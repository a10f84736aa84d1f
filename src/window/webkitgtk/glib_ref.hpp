#pragma once

#include <glib-object.h>

#include <memory>

namespace yelt::window::gtk {

// Owns one reference of a GObject.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds.
template <class T>
GObjectRef<T> adopt(T* object) {
    return GObjectRef<T>(object);
}

// Adds a reference of its own.
template <class T>
GObjectRef<T> retain(T* object) {
    if (object != nullptr) {
        g_object_ref(object);
    }
    return GObjectRef<T>(object);
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace yelt::window::gtk
