package com.quelbrin.ornwick;

import java.io.IOException;
import java.nio.file.FileSystems;
import java.nio.file.Path;
import java.util.List;

/**
 * Where a bundled native is copied to and loaded from: a folder of this
 * user's own that no other user can change, by the rules of the platform's
 * file system ({@link PosixFolders}, {@link WindowsFolders}). Which rules
 * apply is told by the file system itself, not by {@code os.name}: one
 * without the unix attribute view has Windows' rules.
 */
final class NativeFolders {
    private NativeFolders() {
    }

    /**
     * The index-th place to look for a private folder, best first; null
     * after the last. Asked for one at a time, so that a place is found only
     * when those before it failed.
     */
    static Path place(int index) {
        return posix() ? PosixFolders.place(index) : WindowsFolders.place(index);
    }

    /** This user's private folder in place, or one made for this run; null, with the reason in problems, when none. */
    static PrivateFolder open(Path place, List<String> problems) {
        try {
            String unloadable = LoadablePath.refusal(place.toFile(), !posix());
            if (unloadable != null) {
                problems.add(unloadable);
                return null;
            }
            return posix() ? PosixFolders.open(place, problems) : WindowsFolders.open(place, problems);
        } catch (IOException e) {
            problems.add("no private folder could be made in " + place + " (" + e + ")");
            return null;
        }
    }

    /** What to set when no place would do. */
    static String advice() {
        return posix() ? PosixFolders.advice() : WindowsFolders.advice();
    }

    private static boolean posix() {
        return FileSystems.getDefault().supportedFileAttributeViews().contains("unix");
    }
}
