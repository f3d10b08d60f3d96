package src;

public class OnlyOnClassPath {
    public static String origin() {
        return "class path";
    }
}
