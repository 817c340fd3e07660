// The shared library's own translation unit: everything else comes from the layer libraries. The compiled-in
// resources are added to this target, so they register when the library loads and unregister when it
// unloads.
