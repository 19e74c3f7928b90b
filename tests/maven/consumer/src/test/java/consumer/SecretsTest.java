package consumer;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

// JUnit 4, which both Surefire and the Gradle that Debian packages run.
public class SecretsTest {
    @Test
    public void aTextComesBackWhole() {
        String text = "db-password \u00e9\u4e16\u754c";
        assertEquals(text, Secrets.roundTrip(text));
    }
}
