package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.DataInputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Enumeration;
import java.util.Map;
import java.util.TreeMap;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

import org.junit.jupiter.api.Test;

/** What the build packed into the jar. */
class JarContentTest {
    // Each under its name in java/natives.table, beside its SHA-256 digest in
    // lowercase hex with a newline.
    @Test
    void carriesExactlyTheNativesTheBuildMadeWithTheirDigests() throws IOException {
        // tree=file pairs, separated by the path separator.
        Map<String, byte[]> expected = new TreeMap<>();
        for (String pair : System.getProperty("ornwick.test.natives").split(File.pathSeparator)) {
            int equals = pair.indexOf('=');
            String entry = NativesTable.ofTree(pair.substring(0, equals)).entry();
            byte[] native_ = Files.readAllBytes(new File(pair.substring(equals + 1)).toPath());
            expected.put(entry, native_);
            expected.put(entry + ".sha256", (JarRun.sha256(native_) + "\n").getBytes(StandardCharsets.US_ASCII));
        }
        try (JarFile jar = new JarFile(JarRun.JAR)) {
            Map<String, byte[]> natives = new TreeMap<>();
            for (Enumeration<JarEntry> entries = jar.entries(); entries.hasMoreElements();) {
                JarEntry entry = entries.nextElement();
                if (entry.getName().startsWith("natives/") && !entry.isDirectory()) {
                    try (InputStream in = jar.getInputStream(entry)) {
                        natives.put(entry.getName(), JarRun.readAll(in));
                    }
                }
            }
            assertEquals(expected.keySet(), natives.keySet());
            for (Map.Entry<String, byte[]> entry : expected.entrySet())
                assertArrayEquals(entry.getValue(), natives.get(entry.getKey()), entry.getKey());
        }
    }

    @Test
    void manifestNamesTheCommandLineVersionAndReleases() throws IOException {
        try (JarFile jar = new JarFile(JarRun.JAR)) {
            Attributes attributes = jar.getManifest().getMainAttributes();
            assertEquals(Main.class.getName(), attributes.getValue("Main-Class"));
            assertEquals(System.getProperty("ornwick.test.version"), attributes.getValue("Implementation-Version"));
            assertEquals("true", attributes.getValue("Multi-Release"));
            assertEquals(null, attributes.getValue("Automatic-Module-Name"), "the module descriptor names the module");
        }
    }

    // Java 8 reads the classes at the root; the module descriptor, for Java 9
    // and later, is the one class under META-INF/versions.
    @Test
    void classFilesAreForJava8AndTheModuleDescriptorForJava9() throws IOException {
        Map<String, Integer> versions = new TreeMap<>();
        try (JarFile jar = new JarFile(JarRun.JAR)) {
            for (Enumeration<JarEntry> entries = jar.entries(); entries.hasMoreElements();) {
                JarEntry entry = entries.nextElement();
                if (!entry.getName().endsWith(".class"))
                    continue;
                try (DataInputStream in = new DataInputStream(jar.getInputStream(entry))) {
                    assertEquals(0xCAFEBABE, in.readInt(), entry.getName());
                    in.readUnsignedShort(); // minor version
                    versions.put(entry.getName(), in.readUnsignedShort());
                }
            }
        }
        assertEquals(Integer.valueOf(53), versions.remove("META-INF/versions/9/module-info.class"), "module descriptor");
        for (Map.Entry<String, Integer> entry : versions.entrySet()) {
            assertTrue(entry.getKey().startsWith("com/quelbrin/ornwick/"), entry.getKey());
            assertEquals(Integer.valueOf(52), entry.getValue(), entry.getKey() + " major version");
        }
        assertTrue(versions.size() >= 3, versions.size() + " classes");
    }

    // -g: a debugger shows the names of locals.
    @Test
    void classesCarryLocalVariableTables() throws IOException {
        try (JarFile jar = new JarFile(JarRun.JAR);
                InputStream in = jar.getInputStream(jar.getEntry("com/quelbrin/ornwick/NativeLoader.class"))) {
            String classFile = new String(JarRun.readAll(in), StandardCharsets.ISO_8859_1);
            assertTrue(classFile.contains("LocalVariableTable"), "NativeLoader.class has no LocalVariableTable");
        }
    }
}
