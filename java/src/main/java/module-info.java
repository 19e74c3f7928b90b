/**
 * Ornwick: seals texts to this machine from Java, with the natives for every
 * platform it supports inside its jar. See the package
 * {@link com.quelbrin.ornwick} for what a user needs to know.
 *
 * <p>The jar is a multi-release jar: this descriptor lives in
 * {@code META-INF/versions/9/}, so the classes still load on Java 8 from the
 * class path, and on Java 9 and later the jar is this named module on the
 * module path, which {@code jlink} and {@code jpackage} accept.
 */
module com.quelbrin.ornwick {
    exports com.quelbrin.ornwick;
    // com.sun.nio.file.ExtendedOpenOption, with which the loader holds a
    // copy on Windows from its check to its load: a run of a module, and an
    // image jlink makes, have jdk.unsupported only when a module requires it.
    requires jdk.unsupported;
}
