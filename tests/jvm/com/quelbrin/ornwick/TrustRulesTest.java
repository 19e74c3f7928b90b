package com.quelbrin.ornwick;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The loader's trust rules, row by row from tests/support/trust_rules.table
 * (which the sealing layer's check reads too): what PosixFolders makes of a
 * folder on the way and of its own folder. A plain program, without JUnit,
 * so that it takes a fraction of a second: java TrustRulesTest <table>.
 */
final class TrustRulesTest {
    private static final int CALLER = 1000;
    private static final int OTHER = 1001;
    private static final Path AT = Paths.get("/checked");

    private TrustRulesTest() {
    }

    public static void main(String[] args) throws IOException {
        Path table = Paths.get(args[0]);
        List<String> lines = Files.readAllLines(table, StandardCharsets.UTF_8);
        int rows = 0;
        int wrong = 0;
        for (int i = 0; i < lines.size(); i++) {
            String line = lines.get(i).trim();
            if (line.isEmpty() || line.startsWith("#"))
                continue;
            String[] column = line.split("\\s+");
            String where = table + ":" + (i + 1);
            if (column.length != 9) {
                System.out.println(where + ": " + column.length + " columns, not 9");
                wrong++;
                continue;
            }
            int mode = (column[0].equals("folder") ? 0040000 : 0100000) | Integer.parseInt(column[1], 8)
                    | (column[2].equals("yes") ? 01000 : 0);
            int owner = column[3].equals("root") ? 0 : column[3].equals("caller") ? CALLER : OTHER;
            wrong += differs(where, "on_the_way", column[5], PosixFolders.folderRefusal(AT, mode, owner, CALLER));
            // column[6] and column[7], the key's folder and file, are the sealing layer's.
            wrong += differs(where, "own_folder", column[8], PosixFolders.ownFolderRefusal(AT, mode, owner, CALLER));
            rows++;
        }
        if (rows < 10) {
            System.out.println(table + ": " + rows + " rows");
            wrong++;
        }
        System.out.println(wrong == 0 ? rows + " rows, each as the table says" : wrong + " checks not as the table says");
        System.exit(wrong == 0 ? 0 : 1);
    }

    // 1 when the refusal is not the table's verdict, which it then prints.
    private static int differs(String where, String check, String verdict, String refusal) {
        if (verdictOf(refusal).equals(verdict))
            return 0;
        System.out.println(where + ": " + check + " is " + verdict + " in the table, but the loader says "
                + (refusal == null ? "ok" : refusal));
        return 1;
    }

    // The table's word for a refusal, by the rule its message names.
    private static String verdictOf(String refusal) {
        if (refusal == null)
            return "ok";
        if (refusal.contains(" not a folder"))
            return "type";
        if (refusal.contains(" belongs to "))
            return "owner";
        if (refusal.contains("(mode "))
            return "mode";
        return refusal;
    }
}
