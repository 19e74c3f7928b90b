package consumer;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

class SecretsTest {
    @Test
    void aTextComesBackWhole() {
        String text = "db-password \u00e9\u4e16\u754c";
        assertEquals(text, Secrets.roundTrip(text));
    }
}
