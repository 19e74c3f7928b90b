// An application module that uses the library, as jlink puts one in an image.
module roundtrip {
    requires com.quelbrin.ornwick;
}
